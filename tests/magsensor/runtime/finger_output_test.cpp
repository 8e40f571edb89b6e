#include "magsensor/runtime/finger_output.h"

#include <gtest/gtest.h>

#include "support/numeric.h"

namespace velmora_magsensor {
namespace {

using Eigen::Vector3d;
using vx_test::near;
using Quality = Measurement::Quality;

/// What the tracker says of a finger that moves along x. Its fit always earns a confidence of one half.
struct Finding {
  double x_mm = 0;
  Quality quality = Quality::kUsable;
  bool still = false;
  bool interference = false;
  bool reanchored = false;
  uint32_t after_ms = 8;
};

class Finger {
 public:
  ChannelPose show(const Finding& finding) {
    ChannelSolution solution;
    solution.track_valid = finding.quality != Quality::kNoPose;
    solution.fused.error = 0.1;
    solution.fused.still = finding.still;
    solution.interference = finding.interference;
    time_ = {time_.frame + 1, time_.device_counter + finding.after_ms};
    return output_.select({solution, finding.quality, Vector3d(finding.x_mm, 0, 0), finding.reanchored}, time_);
  }

  ChannelPose replay() { return output_.replay(time_.device_counter, {}); }
  bool output_interfered() const { return output_.output_interfered(); }

 private:
  ImuStage imus_;
  StatusLog log_;
  ChannelOrientation orientation_{vx::kRing, imus_, log_};
  FingerOutput output_{orientation_};
  FrameTime time_;
};

TEST(FingerOutput, EachFindingGivesItsPoseMarkAndConfidence) {
  constexpr double kOld = 1;
  constexpr double kNew = 2;
  const struct {
    bool was_interfered;
    Finding finding;
    double x_mm;
    bool marked;
    float confidence;
  } cases[] = {
      {false, {kNew}, kNew, false, 0.5F},
      {false, {.x_mm = kNew, .still = true}, kOld, false, 0.5F},
      {true, {.x_mm = kNew, .still = true}, kNew, false, 0.5F},
      {false, {.x_mm = kNew, .interference = true}, kOld, true, 0},
      {false, {.x_mm = kNew, .still = true, .interference = true}, kOld, true, 0},
      {false, {kNew, Quality::kUnusable}, kOld, false, 0.5F},
      {true, {kNew, Quality::kUnusable}, kOld, true, 0},
      {false, {.quality = Quality::kUnusable, .interference = true}, kOld, true, 0},
      {false, {kNew, Quality::kNoPose}, kOld, false, 1},
      {true, {kNew, Quality::kNoPose}, kOld, true, 0},
      {false, {.quality = Quality::kNoPose, .interference = true}, kOld, true, 0},
      {false, {.quality = Quality::kNoPose, .still = true, .interference = true}, kOld, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    Finger finger;
    finger.show({kOld});
    if (c.was_interfered) finger.show({.interference = true});
    const ChannelPose pose = finger.show(c.finding);
    EXPECT_EQ(std::pair(pose.valid, pose.position.x()), std::pair(true, c.x_mm));
    EXPECT_EQ(pose.interference, c.marked);
    EXPECT_EQ(finger.output_interfered(), c.marked);
    EXPECT_FLOAT_EQ(pose.confidence, c.confidence);
  }
}

TEST(FingerOutput, WithNothingToFallBackOnOnlyAUsablePoseIsShown) {
  EXPECT_FALSE(Finger().show({.quality = Quality::kNoPose}).valid);
  EXPECT_FALSE(Finger().show({.quality = Quality::kUnusable, .interference = true}).valid);
  EXPECT_FALSE(Finger().show({.interference = true}).valid);
  const ChannelPose still = Finger().show({.x_mm = 5, .still = true, .interference = true});
  EXPECT_TRUE(still.valid && still.interference);
  EXPECT_EQ(still.position.x(), 5);
}

TEST(FingerOutput, AfterInterferenceEightyMovingFramesTakeLimitedSteps) {
  constexpr double kFarMm = 1000;
  Finger finger;
  finger.show({0});
  finger.show({.still = true, .interference = true});
  EXPECT_TRUE(finger.replay().interference);

  finger.show({.x_mm = kFarMm, .still = true, .reanchored = true});
  for (int frame = 0; frame < 100; ++frame) ASSERT_EQ(finger.show({.x_mm = kFarMm, .still = true}).position.x(), 0);
  for (int frame = 1; frame <= 80; ++frame) {
    const ChannelPose pose = finger.show({kFarMm});
    ASSERT_TRUE(near(pose.position, Vector3d(4 * frame, 0, 0), 1e-9));
    ASSERT_TRUE(near(pose.velocity, Vector3d(400, 0, 0), 1e-9));
  }
  EXPECT_EQ(finger.show({kFarMm}).position.x(), kFarMm);
  EXPECT_FALSE(finger.replay().interference);
}

TEST(FingerOutput, VelocityIsSmoothedAndCountsFromTheLastPosePutOut) {
  Finger finger;
  EXPECT_EQ(finger.show({0}).velocity.x(), 0);
  EXPECT_NEAR(finger.show({0.8}).velocity.x(), 35, 1e-9);
  EXPECT_NEAR(finger.show({.x_mm = 0.8, .after_ms = 200}).velocity.x(), 0.65 * 35, 1e-9);
  EXPECT_EQ(finger.show({.x_mm = 2, .after_ms = 201}).velocity.x(), 0);
  finger.show({.quality = Quality::kNoPose, .after_ms = 1000});
  EXPECT_NEAR(finger.show({2.8}).velocity.x(), 35, 1e-9);
}

}  // namespace
}  // namespace velmora_magsensor
