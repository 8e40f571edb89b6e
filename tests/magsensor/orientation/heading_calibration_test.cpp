/*
 * Offers a calibration magnetic samples that match the true attitude of a rigid pair whose filter
 * starts with a known heading error, and checks the turns applied to the pair's filter bank. For
 * each frame, offer runs begin_frame and then calibrate, and the eightieth sample in the window
 * brings a decision. Calibration and bank both carry their state from one offer to the next, so
 * the frame counts and their order are part of what is tested.
 */
#include "magsensor/orientation/heading_calibration.h"

#include <gmock/gmock.h>

#include "rigid_pair.h"

namespace velmora_magsensor {
namespace {

HeadingSampleContext good_sample(const RigidPair& pair) {
  // The error of 0.01 stays below half the threshold, 0.025, so the sample is accepted.
  return {.magnetic = pair.true_attitude(), .error = 0.01, .error_threshold = 0.05, .rates = {}};
}

void offer(HeadingCalibration& calibration, RigidPair& pair, const HeadingSampleContext& sample, int frames) {
  for (int i = 0; i < frames; ++i) {
    calibration.begin_frame(false);
    calibration.calibrate(sample, pair.bank, RigidPair::kChannel, pair.log());
  }
}

TEST(HeadingCalibration, TakesOneLargeStepAndThenSmallOnes) {
  // From 10 degrees the first window turns by 2, which leaves 8, and the second by 3, which leaves
  // 5. From -170 the steps of -90 and -3 leave 77.
  const struct {
    double error_deg, first_step_deg, second_step_deg;
  } cases[] = {{1.4, 0, 0}, {4.9, 2, 0}, {10, 2, 3}, {40, 40, 0}, {120, 90, 3}, {-170, -90, -3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_deg);
    RigidPair pair(c.error_deg);
    HeadingCalibration calibration;
    offer(calibration, pair, good_sample(pair), 79);
    EXPECT_NEAR(pair.attitude_error_deg(), std::abs(c.error_deg), 1e-4);
    offer(calibration, pair, good_sample(pair), 1);
    EXPECT_NEAR(calibration.result().step_deg, c.first_step_deg, 1e-6);
    EXPECT_FALSE(calibration.pending());
    offer(calibration, pair, good_sample(pair), 80);
    EXPECT_NEAR(calibration.result().total_deg, c.first_step_deg + c.second_step_deg, 1e-6);
    EXPECT_NEAR(pair.attitude_error_deg(), std::abs(c.error_deg - c.first_step_deg - c.second_step_deg), 1e-4);
  }
}

TEST(HeadingCalibration, OutliersDoNotMoveTheStep) {
  RigidPair pair(40);
  HeadingCalibration calibration;
  HeadingSampleContext outlier = good_sample(pair);
  outlier.magnetic = heading_turn(70) * pair.true_attitude();
  // The 41 good samples outnumber these 39 by two. A plain mean would be off by about 70 * 39 / 80
  // = 34 degrees.
  offer(calibration, pair, outlier, 39);
  offer(calibration, pair, good_sample(pair), 41);
  EXPECT_LT(pair.attitude_error_deg(), 1e-4);
  EXPECT_THAT(pair.status.lines(),
              testing::ElementsAre(testing::StartsWith("CH1 | 自动磁航向校准已应用：Δyaw=40.00° | 累计=")));
}

TEST(HeadingCalibration, SamplesOnlyACleanFitOfASlowHand) {
  // The error must be strictly below half the threshold. A NaN threshold does not rule a sample
  // out, but a NaN error does.
  const struct {
    double error, threshold, rx_dps, tx_dps;
    bool taken;
  } cases[] = {{0.024, 0.05, 40, 39, true}, {0.025, 0.05, 0, 0, false}, {0.024, NAN, 0, 0, true},
               {NAN, 0.05, 0, 0, false},    {0.01, 0.05, 41, 0, false}, {0.01, 0.05, 0, 41, false}};
  for (const auto& c : cases) {
    RigidPair pair(0);
    HeadingSampleContext sample = {pair.true_attitude(), c.error, c.threshold, {}};
    sample.rates.rx.update(Eigen::Vector3d(c.rx_dps, 0, 0));
    sample.rates.tx.update(Eigen::Vector3d(0, c.tx_dps, 0));
    HeadingCalibration calibration;
    offer(calibration, pair, sample, 1);
    EXPECT_EQ(calibration.window_count(), c.taken ? 1 : 0) << &c - cases;
  }
}

TEST(HeadingCalibration, InterferenceEmptiesTheWindowAndCostsTheFrameAfterIt) {
  RigidPair pair(0);
  HeadingCalibration calibration;
  offer(calibration, pair, good_sample(pair), 50);
  calibration.begin_frame(true);
  // Three clean frames leave two samples: the 50 earlier ones are gone, and the first frame after
  // interference is not sampled.
  offer(calibration, pair, good_sample(pair), 3);
  EXPECT_EQ(calibration.window_count(), 2);
}

}  // namespace
}  // namespace velmora_magsensor
