/*
 * Disturbs the field or falsifies the readings of one channel of a simulated glove, and scores
 * what the runtime reports against the wearer's true pose. A disturbed finger is expected to be
 * marked and to go on with its IMU's attitude, so an attitude error of that IMU can be seen only
 * while the disturbance lasts. The heading tests build on this: they put in an error, measure it,
 * give the runtime a way to remove it and look again. The fixture keeps one glove per test, so
 * each step starts from the state the last one left.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "worn_glove.h"

namespace velmora_magsensor {
namespace {

using vx::Hand;
using vx::kIndex;
using vx_sim::flexing_fingers;
using vx_sim::hold;
using vx_sim::relaxed;
using vx_sim::turning;

// Runs once for each hand.
class Interference : public testing::TestWithParam<Hand> {
 protected:
  /// For half a second the index finger's gyroscope reports a turn about the vertical that does not happen.
  void put_in_heading_error(double error_deg) {
    // The whole error is spread over this time: 13° becomes an extra 26° per second for half a
    // second.
    constexpr double kSeconds = 0.5;
    glove.tamper = [=](vx_sim::Sample& sample) {
      vx_sim::ImuReading& imu = sample.receivers[kIndex].imu;
      // At rest the measured acceleration points along the vertical, so a turn about it changes
      // the heading and leaves the tilt alone.
      imu.gyro_dps += imu.acc_g.normalized() * error_deg / kSeconds;
    };
    glove.run(kSeconds);
    // The gyroscope is truthful again, but the turn already integrated stays in the attitude.
    glove.tamper = {};
  }

  /// How far the index finger's IMU attitude is off, seen by disturbing the finger while it moves.
  double imu_attitude_error_deg() {
    // Leaves the finger disturbed and flexing, so a caller that needs a clean field or another
    // motion has to set it afterwards.
    glove.wearer.disturb(kIndex);
    glove.wearer.perform(flexing_fingers());
    glove.run(0.75);
    const ChannelScore score = glove.run(0.5)[kIndex];
    // Only valid poses are counted as marked, so this also proves that no frame lacked a pose. An
    // unmarked frame would mix the field's attitude into the error.
    EXPECT_EQ(score.marked, score.frames);
    return score.rms_deg();
  }

  void rest_in_a_clean_field(double seconds) {
    glove.wearer.restore(kIndex);
    glove.wearer.perform(hold(relaxed()));
    glove.run(seconds);
  }

  // Compares only the start of a line, so a prefix ending in "Δyaw=-3" accepts -35 as well as
  // -34.2.
  bool logged(std::string_view start) const {
    return std::ranges::any_of(glove.runtime.statusLog(), [&](const auto& line) { return line.starts_with(start); });
  }

  WornGlove glove{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(, Interference, testing::Values(Hand::kLeft, Hand::kRight),
                         [](const auto& test) { return std::string(vx::hand_name(test.param)); });

TEST_P(Interference, ADisturbedFingerFollowsItsImuAndComesBackWhileTheOthersGoOn) {
  glove.warm_up(turning(flexing_fingers()));
  for (const GuardLevel level : {GuardLevel::kStandard, GuardLevel::kStrict}) {
    glove.runtime.setGuardLevel(level);
    glove.wearer.disturb(kIndex);
    // These few frames are not scored, because the verdict needs some samples to fall.
    glove.run(0.05);
    const vx::PerChannel<ChannelScore> during = glove.run(2.5);
    EXPECT_EQ(during[kIndex].marked, during[kIndex].frames);
    EXPECT_EQ(glove.latest.channels[kIndex].confidence, 0);
    // Mostly under 1°; but where finger and hand happen to turn equally fast, they pass for one body for a moment.
    EXPECT_LT(during[kIndex].rms_deg(), 4);
    EXPECT_EQ(during[kIndex].longest_step_mm, 0);  // There are no models to predict with.
    for (int channel = 0; channel < vx::kChannelCount; ++channel)
      EXPECT_TRUE(channel == kIndex || tracks(during[channel]));

    glove.wearer.restore(kIndex);
    // The position stood still while the finger moved on, so it has to catch up once the field
    // clears. It does so in steps of at most 4 mm a frame instead of one jump.
    EXPECT_NEAR(glove.run(1)[kIndex].longest_step_mm, 4, 1e-9);
    for (const ChannelScore& score : glove.run(1)) EXPECT_TRUE(tracks(score));
    EXPECT_TRUE(logged("CH1 | 姿态保护结束"));
  }
}

// With no motion, the position and attitude held from before the disturbance stay true, hence the
// tight limits.
TEST_P(Interference, AStillFingerIsHeldThroughIt) {
  glove.run(1);
  glove.wearer.disturb(kIndex);
  glove.run(0.05);
  const ChannelScore during = glove.run(0.5)[kIndex];
  EXPECT_EQ(during.marked, during.frames);
  EXPECT_LT(during.rms_mm(), 1);
  EXPECT_LT(during.rms_deg(), 1);
  rest_in_a_clean_field(0.25);
  EXPECT_TRUE(tracks(glove.run(0.5)[kIndex]));
}

TEST_P(Interference, ADisturbedWristIsMarkedButStillMeasured) {
  glove.warm_up(turning(flexing_fingers()));
  glove.wearer.disturb(vx::kWrist);
  glove.run(0.05);
  const ChannelScore during = glove.run(1.5)[vx::kWrist];
  EXPECT_EQ(during.marked, during.frames);
  EXPECT_LT(during.rms_deg(), 3);
  // A disturbed wrist does not make the runtime give a frame for every sample, as a disturbed
  // finger does.
  EXPECT_EQ(glove.read(3).size(), 1U);
  glove.wearer.restore(vx::kWrist);
  glove.run(0.25);
  EXPECT_TRUE(tracks(glove.run(0.5)[vx::kWrist]));
}

TEST_P(Interference, AFingerWhoseImuIsNotStreamedKeepsItsAttitude) {
  glove.format = vx::kStandardSample;
  glove.run(0.5);
  glove.wearer.disturb(kIndex);
  // Scoring starts with the disturbance itself, so frames before the verdict are included. That is
  // why only the newest frame is checked for the mark.
  const ChannelScore during = glove.run(0.5)[kIndex];
  EXPECT_TRUE(glove.latest.channels[kIndex].interference);
  EXPECT_LT(during.rms_deg(), 8);  // What it keeps is the one distorted pose that came before the verdict.
  rest_in_a_clean_field(0.5);
  EXPECT_TRUE(tracks(glove.run(0.5)[kIndex]));
}

TEST_P(Interference, OnlyTheStrictGuardSeesATiltThatFitsTheModel) {
  glove.warm_up(turning(hold(relaxed())));
  glove.tamper = [](vx_sim::Sample& sample) {
    vx_sim::Coupling& coupling = sample.receivers[kIndex].coupling;
    // Rotating the whole coupling gives what a receiver turned by 20° would measure, so the field
    // alone shows nothing wrong; the contradiction is with the IMU.
    coupling = vx::euler_deg_to_rotation({20, 0, 0}) * coupling;
  };
  glove.run(0.5);
  EXPECT_EQ(glove.run(0.5)[kIndex].marked, 0);

  glove.runtime.setGuardLevel(GuardLevel::kStrict);
  // Half a second is 60 frames, of which two stay unmarked. Going back to the standard level below
  // must leave none marked.
  EXPECT_EQ(glove.run(0.5)[kIndex].marked, 58);
  glove.runtime.setGuardLevel(GuardLevel::kStandard);
  EXPECT_EQ(glove.run(0.5)[kIndex].marked, 0);
}

TEST_P(Interference, EverySampleOfAReadGetsAFrameWithItsOwnImuAttitude) {
  glove.warm_up(flexing_fingers());
  glove.wearer.disturb(kIndex);
  glove.run(0.75);
  // A copy, because the next read overwrites the newest frame.
  const RuntimeFrame before = glove.latest;
  const std::vector<RuntimeFrame> frames = glove.read(8);
  ASSERT_EQ(frames.size(), 8U);
  for (uint32_t i = 0; i < frames.size(); ++i) {
    const RuntimeFrame& frame = frames[i];
    EXPECT_EQ(frame.seq, before.seq + 1 + i);
    EXPECT_EQ(frame.seq_ext, before.seq_ext + 1 + i);
    EXPECT_EQ(frame.batch_index, 0U);
    EXPECT_TRUE(frame.channels[kIndex].interference);
    const Eigen::Quaterniond truth = glove.wearer.truth(frame.seq_ext).coils_mm[kIndex].orientation;
    // The truth is taken at each frame's own sample, so eight copies of the newest attitude would
    // fail.
    EXPECT_LT(vx::quat_angle_deg(frame.channels[kIndex].quaternion, truth), 2);
    for (const int other : {vx::kRing, vx::kWrist}) {
      EXPECT_TRUE(frame.channels[other].valid && !frame.channels[other].interference);
      // The other channels are solved from the newest sample alone: the first seven frames repeat
      // the old position and the eighth has a new one.
      EXPECT_EQ(frame.channels[other].position == before.channels[other].position, i < 7);
    }
  }
}

TEST_P(Interference, HeadingCalibrationRemovesAHeadingError) {
  glove.run(2);
  glove.wearer.disturb(kIndex);
  // Put in while the field is disturbed, since in a clean field the calibration tested here could
  // already work against the error.
  put_in_heading_error(13);
  EXPECT_GT(imu_attitude_error_deg(), 11);
  rest_in_a_clean_field(4);
  EXPECT_LT(imu_attitude_error_deg(), 3);
}

TEST_P(Interference, BlindYawRemovesAHeadingErrorWhileTheFieldStaysDisturbed) {
  glove.run(2);
  glove.wearer.disturb(kIndex);
  put_in_heading_error(35);
  EXPECT_GT(imu_attitude_error_deg(), 30);
  // The finger is held still relative to the hand while the whole hand turns, so both turn as one
  // body and their IMUs can be compared without the field.
  glove.wearer.perform(turning(hold(relaxed()), 40, 1.0));
  glove.run(3);
  EXPECT_LT(imu_attitude_error_deg(), 2);
  EXPECT_TRUE(logged("CH1 | 刚体盲标定写回 Δyaw=-3"));
}

TEST_P(Interference, BlindYawUsesWhatItHasGatheredWhenTheFieldClears) {
  glove.run(2);
  glove.wearer.disturb(kIndex);
  put_in_heading_error(35);
  glove.wearer.perform(turning(hold(relaxed()), 40, 1.0));
  glove.run(3);
  // Shows that the correction had not been written before the field cleared, so the line found
  // below can only come from the clearing.
  EXPECT_FALSE(logged("CH1 | 刚体盲标定写回"));
  glove.wearer.restore(kIndex);
  glove.run(0.5);
  EXPECT_TRUE(logged("CH1 | 刚体盲标定写回 Δyaw=-3"));
}

}  // namespace
}  // namespace velmora_magsensor
