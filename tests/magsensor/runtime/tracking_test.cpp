/*
 * Follows the runtime from finding the coils to the frames it gives out, by comparing its poses
 * with those of a simulated wearer. The tracking tests run for both hands and cover motion,
 * smaller sample formats, missing IMUs and lost signals. The acquisition tests pin down when a
 * search is made and which sample rate is assumed. The remaining ones check what a frame promises:
 * steady poses, velocity, common axes, numbering and finite numbers.
 */
#include <gmock/gmock.h>

#include "magsensor/runtime/acquisition_buffer.h"
#include "support/numeric.h"
#include "worn_glove.h"

namespace velmora_magsensor {
namespace {

using Eigen::Vector3d;
using vx::Hand;
using vx_sim::flexing_fingers;
using vx_sim::turning;
using vx_test::near;

class Tracking : public testing::TestWithParam<Hand> {};

INSTANTIATE_TEST_SUITE_P(, Tracking, testing::Values(Hand::kLeft, Hand::kRight),
                         [](const auto& test) { return std::string(vx::hand_name(test.param)); });

TEST_P(Tracking, SixCoilsFollowAMovingHandAlsoWhileItTurns) {
  WornGlove glove(GetParam());
  glove.warm_up(flexing_fingers());
  for (const ChannelScore& score : glove.run(3)) EXPECT_TRUE(tracks(score));
  glove.wearer.perform(turning(flexing_fingers(), 60));
  for (const ChannelScore& score : glove.run(4)) EXPECT_TRUE(tracks(score));
}

TEST_P(Tracking, TheSmallerFormatsTrackTheFingers) {
  for (const vx::SampleFormat format : {vx::kStandardSample, vx::kCompactSample}) {
    WornGlove glove(GetParam());
    glove.format = format;
    glove.warm_up(flexing_fingers());
    const vx::PerChannel<ChannelScore> scores = glove.run(2);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) EXPECT_TRUE(tracks(scores[finger])) << format.command;
    // The smaller formats give neither a wrist pose nor an attitude of the transmitter, so only
    // the fingers can be scored.
    EXPECT_EQ(scores[vx::kWrist].valid, 0);
    EXPECT_FALSE(glove.latest.tx_quat_valid);
  }
}

TEST_P(Tracking, ChannelsWithoutAnImuTrackAndRepeatTheirLastPoseWhenNothingIsSolved) {
  vx_sim::GloveParams params = vx_sim::default_params();
  for (vx_sim::ReceiverParams& receiver : params.receivers) receiver.imu_calibrated = false;
  WornGlove glove(GetParam(), params);
  glove.warm_up(flexing_fingers());
  for (const ChannelScore& score : glove.run(2)) EXPECT_TRUE(tracks(score));

  glove.format = vx::kStandardSample;
  // Without a usable coupling or an IMU there is nothing to solve from or to follow. The last pose
  // must then be repeated unchanged and stay valid.
  glove.tamper = [](vx_sim::Sample& sample) { sample.receivers[vx::kRing].coupling.setConstant(NAN); };
  const ChannelScore silent = glove.run(0.5)[vx::kRing];
  EXPECT_EQ(silent.valid, silent.frames);
  EXPECT_EQ(silent.longest_step_mm, 0);
  glove.tamper = {};
  glove.run(0.5);
  EXPECT_TRUE(tracks(glove.run(1)[vx::kRing]));
}

TEST_P(Tracking, ALostCoilIsMarkedAndFoundAgain) {
  for (const int channel : {vx::kThumb, vx::kMiddle, vx::kWrist}) {
    WornGlove glove(GetParam());
    glove.warm_up(turning(flexing_fingers()));
    glove.wearer.lose_signal(channel);
    glove.run(0.1);
    const ChannelScore lost = glove.run(1.5)[channel];
    // Only valid poses count as marked, so the lost coil must also keep giving a pose in every
    // frame.
    EXPECT_EQ(lost.marked, lost.frames) << channel;
    glove.wearer.restore(channel);
    glove.run(2);
    EXPECT_TRUE(tracks(glove.run(1)[channel])) << channel;
  }
}

TEST(Acquisition, FindsOneCoilAFrameFromTheTenthSampleOn) {
  WornGlove glove(Hand::kRight);
  for (int sample = 1; sample <= 16; ++sample) {
    glove.read();
    // No coil up to sample 9, one at sample 10, all six at sample 15, and still six at 16.
    EXPECT_EQ(std::ranges::count_if(glove.latest.channels, &ChannelPose::valid), std::clamp(sample - 9, 0, 6));
  }
}

TEST(Acquisition, PausesAfterAFailure) {
  AcquisitionBuffer buffer;
  ChannelTracker tracker;
  std::vector<uint32_t> attempts;
  for (uint32_t sample = 1; sample <= 62; ++sample) {
    // A new budget for each sample, so that only the buffer's own pause can hold back an attempt.
    // A spent budget is how the attempt is noticed.
    SearchBudget budget;
    buffer.add(CouplingMatrix::Constant(NAN), {}, {}, sample);
    EXPECT_FALSE(buffer.try_acquire(tracker, budget));
    if (!budget.acquisition) attempts.push_back(sample);
  }
  // The first attempt waits for ten samples; after a failure the next comes 26 samples later.
  EXPECT_THAT(attempts, testing::ElementsAre(10, 36, 62));
}

TEST(Acquisition, TakesTheRateFromTheGlovesClock) {
  // The steps are 8, 9, 8 and 8 ms. The usual step of 8 ms gives 125 Hz, where the mean of 8.25 ms
  // would give 121.
  EXPECT_EQ(sample_rate_hz(std::vector<uint32_t>{0, 8, 17, 25, 33}, 120), 125);
  // The clock jumps back and then repeats itself, and neither may spoil the rate: the 10 ms step
  // gives 100 Hz.
  EXPECT_EQ(sample_rate_hz(std::vector<uint32_t>{90, 0, 0, 8, 18}, 120), 100);
  // A clock that never advances gives no step, so the rate passed in is used.
  EXPECT_EQ(sample_rate_hz(std::vector<uint32_t>{7, 7, 7}, 120), 120);
}

TEST(Frames, AStillHandIsHeldButAMovingOneHasItsVelocity) {
  WornGlove glove(Hand::kRight);
  glove.run(0.5);
  for (const ChannelScore& score : glove.run(1)) {
    EXPECT_TRUE(tracks(score));
    // Exactly zero: a resting hand's position is repeated, not merely kept steady within the
    // noise.
    EXPECT_EQ(score.longest_step_mm, 0);
  }

  glove.wearer.perform(flexing_fingers(4), 0);
  glove.run(1);
  const auto truth_mm = [&](int ago) {
    return glove.wearer.truth(glove.latest.seq_ext - ago).coils_mm[vx::kMiddle].position;
  };
  // The true mean velocity over the last four sample periods.
  const Vector3d velocity = (truth_mm(0) - truth_mm(4)) / (4 * vx_sim::kSamplePeriodS);
  EXPECT_LT((glove.latest.channels[vx::kMiddle].velocity - velocity).norm(), 0.1 * velocity.norm());
  EXPECT_GT(glove.latest.channels[vx::kMiddle].confidence, 0.99F);
}

TEST(Frames, AttitudesAndImuVectorsShareTheOutputAxes) {
  WornGlove glove(Hand::kRight, vx_sim::GloveParams{});
  glove.warm_up(turning(flexing_fingers()));
  glove.run(0.5);
  const RuntimeFrame& frame = glove.latest;
  ASSERT_TRUE(frame.tx_quat_valid);
  // The accelerometer shows about 1 g upward, so turning it by the transmitter's attitude must
  // give the vertical axis.
  EXPECT_TRUE(near(frame.tx_quat * frame.imu[kTxImu].acc_g, Vector3d::UnitZ(), 0.02));
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    const ChannelPose& pose = frame.channels[channel];
    // A channel's attitude is relative to the transmitter: it must turn the channel's own view of
    // gravity into the transmitter's view.
    EXPECT_TRUE(near(pose.quaternion * frame.imu[channel].acc_g, frame.imu[kTxImu].acc_g, 0.02));
    EXPECT_TRUE(near(vx::euler_deg_to_rotation(pose.euler_deg), pose.quaternion.toRotationMatrix(), 1e-9));
  }
  EXPECT_FLOAT_EQ(frame.battery_percent, 80);
}

TEST(Frames, AReadOfSeveralSamplesGivesOneFrameForTheNewest) {
  WornGlove glove(Hand::kRight);
  glove.run(1);
  ASSERT_EQ(glove.read(3).size(), 1U);
  // The 120 reads before gave frames 1 to 120, and this read adds one more. Samples are counted
  // from 0, so the newest of 123 is 122, and it is the third in its read, index 2.
  EXPECT_EQ(glove.latest.seq, 121U);
  EXPECT_EQ(glove.latest.seq_ext, 122U);
  EXPECT_EQ(glove.latest.batch_index, 2U);
  EXPECT_TRUE(glove.read(0).empty());
}

TEST(Frames, CouplingsThatAreNoNumbersNeverReachTheOutput) {
  vx_sim::GloveParams params = vx_sim::default_params();
  params.receivers[vx::kLittle].imu_calibrated = false;
  WornGlove glove(Hand::kRight, params);
  glove.format = vx::kStandardSample;
  glove.run(0.5);
  // The last value is finite, even as a float, so a check for NaN and infinity alone would let it
  // through.
  for (const double value : {double{NAN}, double{INFINITY}, 3e38}) {
    glove.tamper = [value](vx_sim::Sample& sample) {
      for (vx_sim::ReceiverReading& receiver : sample.receivers) receiver.coupling(1, 2) = value;
    };
    const vx::PerChannel<ChannelScore> scores = glove.run(0.2);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      // The RMS is itself NaN if a bad number got into a pose or if no pose was valid, and NaN
      // fails this comparison. The wrist is left out because it has no pose in this format.
      EXPECT_LT(scores[finger].rms_mm(), 1) << value;
      EXPECT_LT(scores[finger].rms_deg(), 1) << value;
    }
  }
}

TEST(ReferenceAttitude, KeepsOnlyRotations) {
  Runtime runtime;
  // The first is scaled to unit length, so z becomes 1. The zero and NaN quaternions and the
  // channel past the end must then leave it as it is.
  runtime.setChannelReferenceQuat(vx::kRing, {0, 0, 0, 2});
  runtime.setChannelReferenceQuat(vx::kRing, {0, 0, 0, 0});
  runtime.setChannelReferenceQuat(vx::kRing, {NAN, 0, 0, 1});
  runtime.setChannelReferenceQuat(vx::kChannelCount, {1, 0, 0, 0});
  EXPECT_EQ(runtime.channelReferenceQuats()[vx::kRing].value().z(), 1);
}

}  // namespace
}  // namespace velmora_magsensor
