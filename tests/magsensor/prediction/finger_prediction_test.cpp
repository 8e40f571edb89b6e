/*
 * Scripts the answers of a position model and follows, frame by frame, how a finger's state turns
 * them into output. Clean frames go in through follow and disturbed ones through predict. Every
 * tenth disturbed frame is a run frame, where the model may be asked for a new target that the
 * following ten frames approach in equal steps. The angle, the finger and the model's list of
 * histories persist within a test, so each call continues from the one before. A second part
 * checks how a position store derives velocity.
 */
#include "magsensor/orientation/finger_prediction.h"

#include <gmock/gmock.h>

#include <vector>

#include "geometry/rotation.h"
#include "magsensor/orientation/position_store.h"
#include "support/numeric.h"

namespace velmora_magsensor {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using testing::DoubleNear;
using testing::Each;
using testing::Pointwise;
using vx_test::near;

Quaterniond flexed(double angle_deg) {
  return Quaterniond(Eigen::AngleAxisd(angle_deg * vx::kRadPerDeg, Vector3d::UnitX()));
}

/// Answers with the given values of x in turn; NaN stands for a failed run.
struct ScriptedModel : PositionModel {
  std::optional<Vector3d> run(const AttitudeHistory& history) override {
    // The number of runs so far picks the answer. One run more than scripted makes at() throw, so
    // an unexpected run fails the test.
    const double x = answers.at(histories.size());
    histories.push_back(history);
    return std::isnan(x) ? std::nullopt : std::optional(Vector3d(x, 0, 0));
  }

  std::vector<double> answers;
  std::vector<AttitudeHistory> histories;
};

class FingerPrediction : public testing::Test {
 protected:
  void follow(double x) { finger.follow(flexed(angle_deg), Vector3d(x, 0, 0)); }

  /// The x of each output, NaN for none.
  std::vector<double> disturb(int frames, double turn_per_frame_deg = 1, bool held = false) {
    std::vector<double> outputs;
    for (int i = 0; i < frames; ++i) {
      // The angle grows before the call and is kept, so a later follow or disturb continues from
      // it.
      const std::optional<Vector3d> position = finger.predict(flexed(angle_deg += turn_per_frame_deg), held, model);
      outputs.push_back(position ? position->x() : NAN);
    }
    return outputs;
  }

  MlpFingerState finger;
  ScriptedModel model;
  double angle_deg = 0;
};

auto are(const std::vector<double>& expected) { return Pointwise(DoubleNear(1e-9), expected); }

TEST_F(FingerPrediction, WalksFromTheMeasuredPositionThroughTheModelsAnswers) {
  model.answers = {20, 0, 50};
  follow(10);
  EXPECT_THAT(disturb(10), Each(10));
  // The first answer arrives on frame 10 and shows from frame 11 on: from 10 to 20 in ten steps of
  // 1. The next, from 20 to 0, takes steps of -2.
  EXPECT_THAT(disturb(10), are({11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  EXPECT_THAT(disturb(10), are({18, 16, 14, 12, 10, 8, 6, 4, 2, 0}));

  ASSERT_EQ(model.histories.size(), 3u);
  // On frame 10 the history holds the attitudes of 6 to 10 degrees, oldest first.
  for (int j = 0; j < kHistoryLength; ++j) EXPECT_TRUE(model.histories[0][j].isApprox(flexed(6 + j))) << j;
}

TEST_F(FingerPrediction, CleanFramesFeedTheHistoryAndLeaveTheCountOfDisturbedOnes) {
  model.answers = {40};
  follow(10);
  disturb(8);
  angle_deg = 50;
  follow(30);
  // Eight disturbed frames came before the clean one, so the second of these four is the tenth and
  // runs the model. Its answer of 40 is approached from the newly measured 30 by 1 a frame.
  EXPECT_THAT(disturb(4), are({30, 30, 31, 32}));
  EXPECT_TRUE(model.histories.at(0)[2].isApprox(flexed(50)));
}

TEST_F(FingerPrediction, KeepsItsTargetWhileHeldOrHardlyTurning) {
  model.answers = {20, 30};
  follow(10);
  disturb(10);
  // Being held stops the new run on frame 20, but not the walk to the target already set.
  EXPECT_EQ(disturb(10, 1, /*held=*/true).back(), 20);
  // Ten frames turn by 0.19 degrees, which is too little, and at 0.021 a frame by 0.21, which is
  // enough. A count since the last actual run would include the held turn of 10 degrees and call
  // the model here.
  EXPECT_THAT(disturb(30, 0.019), Each(20));  // The turn is counted from run frame to run frame.
  EXPECT_EQ(model.histories.size(), 1u);
  EXPECT_DOUBLE_EQ(disturb(11, 0.021).back(), 21);
}

TEST_F(FingerPrediction, AFailedRunLetsTheBlendArriveAndStay) {
  model.answers = {20, NAN, 30};
  follow(10);
  disturb(19);
  // These are frames 20 to 30. The run on frame 20 fails, so the blend ends at 20 and waits there
  // for the run on frame 30.
  EXPECT_THAT(disturb(11), Each(20));
  EXPECT_THAT(disturb(2), are({21, 22}));
}

TEST_F(FingerPrediction, GivesNothingBeforeItHasATarget) {
  model.answers = {NAN, 20};
  // The held run frame must not use up the scripted NaN. Otherwise frame 20 would already give a
  // position.
  EXPECT_THAT(disturb(10, 1, /*held=*/true), Each(testing::IsNan()));
  EXPECT_THAT(disturb(19), Each(testing::IsNan()));
  // With no earlier position to walk from, the first target is put out at once, on the run frame
  // itself.
  EXPECT_THAT(disturb(5), Each(20));
}

TEST(PositionStore, DifferencesPredictionsOnlyOverAPlausibleInterval) {
  PositionStore store;
  store.store_predicted({5, 0, 0}, 100);
  EXPECT_TRUE(store.last_velocity().isZero());

  const struct {
    double x;
    uint32_t counter;
    double velocity;
  } steps[] = {{6, 101, 1000}, {8, 301, 10}, {9, 502, 10}, {10, 502, 10}, {11, 400, 10}, {13, 408, 250}};
  for (const auto& step : steps) {
    store.store_predicted({step.x, 0, 0}, step.counter);
    EXPECT_EQ(store.last_position(), Vector3d(step.x, 0, 0));
    EXPECT_TRUE(near(store.last_velocity(), Vector3d(step.velocity, 0, 0), 1e-9)) << step.x;
  }
  EXPECT_FALSE(store.last_measured_position());

  store.store_measured({1, 2, 3}, 416);
  // A measurement that is not finite changes nothing, and the valid one before it has reset the
  // velocity to zero.
  store.store_measured({NAN, 2, 3}, 424);
  EXPECT_EQ(store.last_position(), Vector3d(1, 2, 3));
  EXPECT_EQ(store.last_measured_position(), Vector3d(1, 2, 3));
  EXPECT_TRUE(store.last_velocity().isZero());
}

}  // namespace
}  // namespace velmora_magsensor
