/*
 * Tests how the heading error between two IMUs is found without a magnetic reference, from
 * stretches in which finger and hand move as one rigid body. BlindYaw collects samples through
 * add, and finish_segment either keeps them for more motion, drops them, or corrects the bank with
 * the turn that search_yaw finds. The right turn is the one that makes the relative attitude vary
 * least. RigidSegmentState, tested last, covers the output side: it freezes the attitude during
 * such a stretch and blends back afterwards.
 */
#include "magsensor/orientation/blind_yaw.h"

#include <gmock/gmock.h>

#include "magsensor/orientation/rigid_segment.h"
#include "rigid_pair.h"

namespace velmora_magsensor {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using testing::ElementsAre;
using testing::HasSubstr;

/// The next sample of the pair being waved about.
BlindYawSample wave(RigidPair& pair, const Vector3d& amplitude_deg = {30, 30, 30}) {
  // The axes swing at 5, 7 and 4 radians a second, so their motions do not stay in step and each
  // axis is excited on its own.
  const Eigen::Array3d phase = Eigen::Array3d(5, 7, 4) * pair.frame / vx::kSampleRateHz;
  pair.move_to(vx::euler_deg_to_rotation(amplitude_deg.array() * phase.sin()));
  return {*pair.bank.quat6D(RigidPair::kChannel), pair.rx_rate_dps, pair.tx_rate_dps, pair.frame};
}

// Counts accepted samples, not offers, so the loop ends only if add goes on accepting some of
// them.
void gather(BlindYaw& blind_yaw, RigidPair& pair, size_t count, const Vector3d& amplitude_deg = {30, 30, 30}) {
  while (blind_yaw.size() < count) blind_yaw.add(wave(pair, amplitude_deg));
}

/// The cost of a turn with no short cut taken.
double full_cost(double yaw_deg, std::span<const BlindYawSample> samples, const ChannelAlignment& alignment) {
  Eigen::Array2Xd angles_deg(2, samples.size());
  for (int i = 0; const BlindYawSample& sample : samples) {
    const Quaterniond attitude = channel_relative_attitude(sample.imus.with_heading_turned(yaw_deg), alignment).quat;
    angles_deg.col(i++) = vx::rotation_to_euler_deg(vx::quat_to_rotation(attitude)).head<2>();
  }
  // The cost is the variance of the first Euler angle plus that of the second, in square degrees.
  // A rigid pair with the right heading would give zero.
  return (angles_deg.colwise() - angles_deg.rowwise().mean()).square().rowwise().mean().sum();
}

bool finish(BlindYaw& blind_yaw, RigidPair& pair) {
  return blind_yaw.finish_segment(pair.frame, pair.bank, RigidPair::kChannel, pair.log());
}

TEST(BlindYaw, FindsTheHeadingFromRigidMotionAlone) {
  for (const double error_deg : {-0.2, 23.4, -67.7, 89.0}) {
    RigidPair pair(error_deg);
    BlindYaw blind_yaw;
    gather(blind_yaw, pair, 200);
    EXPECT_TRUE(finish(blind_yaw, pair)) << error_deg;
    // The bound is half of a 0.1 degree step with a little room for rounding.
    EXPECT_LT(pair.attitude_error_deg(), 0.051) << error_deg;
    EXPECT_EQ(blind_yaw.size(), 0U);
  }
}

TEST(BlindYaw, ItsShortCutsLoseNoCandidateWhenTheFingerTrembles) {
  for (const double error_deg : {-41.3, 7.7, 120.0}) {
    SCOPED_TRACE(error_deg);
    RigidPair pair(error_deg);
    std::array<BlindYawSample, kBlindYawSampleCount> samples;
    for (BlindYawSample& sample : samples) {
      sample = wave(pair);
      // A tremble of up to 3 degrees keeps the cost above zero even at the right heading, so
      // pruning has to cope with a minimum that is not perfect.
      sample.imus.rx *= turn_about_x(3 * std::sin(pair.frame));
    }
    const ChannelAlignment& alignment = pair.bank.alignment(RigidPair::kChannel);
    const YawCandidate best = search_yaw(samples, alignment);
    // The search ends at 90 degrees, so an error of 120 must yield that end, and the upper
    // neighbour below is clipped there too.
    EXPECT_NEAR(best.yaw_deg, std::min(error_deg, 90.0), 1);
    EXPECT_NEAR(best.cost, full_cost(best.yaw_deg, samples, alignment), 1e-9);
    for (const double neighbour_deg : {best.yaw_deg - 0.1, std::min(best.yaw_deg + 0.1, 90.0)})
      EXPECT_LE(best.cost, full_cost(neighbour_deg, samples, alignment) + 1e-9);
  }
}

TEST(BlindYaw, GathersOverSeveralSegmentsWithinTwentySeconds) {
  RigidPair pair(30);
  BlindYaw blind_yaw;
  gather(blind_yaw, pair, 199);
  EXPECT_FALSE(finish(blind_yaw, pair));
  EXPECT_THAT(pair.status.lines(), ElementsAre("CH1 | 刚体段结束，盲标定累计 199/200（跨段凑满，窗≤20s）"));

  gather(blind_yaw, pair, 200);
  // The 200 samples sit in consecutive frames, so the oldest is 199 before the newest.
  const uint32_t oldest = pair.frame - 199;
  // finish_segment changes what is stored, so the late attempt works on a copy.
  BlindYaw too_late = blind_yaw;
  // Twenty seconds are 2400 frames at 120 a second: an age of 2401 is too old, 2400 is still
  // accepted.
  pair.frame = oldest + 2401;
  EXPECT_FALSE(finish(too_late, pair));
  pair.frame = oldest + 2400;
  EXPECT_TRUE(finish(blind_yaw, pair));
}

// The runtime offers a sample first as its IMUs are read, under the number of the frame before, which all samples of a
// read share; the frame built from the read's newest sample then offers that one again, twice, or three times for a
// disturbed finger. Each counts once, and the gates count samples, not offers.
TEST(BlindYaw, CountsEachSampleOnceUnderWhateverFrameItComes) {
  RigidPair pair(30);
  BlindYaw blind_yaw;
  BlindYaw offered_once;  // Each sample once, in a frame of its own.
  uint32_t frame = 0;
  uint32_t sample_count = 0;
  for (int read = 0; offered_once.size() < 150; ++read) {
    const int samples_in_read = 1 + read % 3;
    BlindYawSample newest;
    for (int i = 0; i < samples_in_read; ++i) {
      newest = wave(pair);
      if (read % 7 == 0 && i == 0) newest.rx_rate_dps.setZero();  // A pause, so that the next offer starts afresh.
      newest.frame = ++sample_count;
      offered_once.add(newest);
      newest.frame = frame;
      // Read 1, for instance, offers two samples under frame 1; its newest then returns under
      // frame 3. The frame number alone thus neither separates samples nor recognizes a repeat.
      blind_yaw.add(newest);
    }
    frame += samples_in_read;
    newest.frame = frame;
    for (int offer = 0; offer < 2 + read % 2; ++offer) blind_yaw.add(newest);
  }
  EXPECT_EQ(blind_yaw.size(), offered_once.size());
  EXPECT_FALSE(finish(blind_yaw, pair)) << "too few samples";
  EXPECT_EQ(blind_yaw.size(), offered_once.size()) << "kept for the next segment";
}

TEST(BlindYaw, WaitsForMotionAboutEveryAxis) {
  RigidPair pair(30);
  BlindYaw blind_yaw;
  // Swinging about x alone fills the quota but leaves two axes without motion, so the samples are
  // kept and the answer is put off.
  gather(blind_yaw, pair, 200, {30, 0, 0});
  EXPECT_FALSE(finish(blind_yaw, pair));
  EXPECT_EQ(blind_yaw.size(), 200U);
  EXPECT_THAT(pair.status.lines(), ElementsAre(HasSubstr("分轴激励不足")));
}

TEST(BlindYaw, WaitsUntilTheHandHasTurnedFarEnough) {
  RigidPair pair(30);
  BlindYaw blind_yaw;
  while (blind_yaw.size() < 200) {
    BlindYawSample sample = wave(pair);
    // The angle follows the number of accepted samples, so a refused offer repeats it, and the
    // path ends at 24.9 degrees with sample 200, just short of 25.
    sample.imus.tx = turn_about_x(24.9 * static_cast<double>(blind_yaw.size()) / 199);
    blind_yaw.add(sample);
  }
  EXPECT_FALSE(finish(blind_yaw, pair));
  EXPECT_EQ(blind_yaw.size(), 200U);
  EXPECT_THAT(pair.status.lines(),
              ElementsAre("CH1 | 刚体盲标定暂缓：样本已满200，但 TX 路径=24.9°（需≥25°），继续累计"));
}

TEST(BlindYaw, DropsSamplesThatNoHeadingExplainsOrThatChangeNothing) {
  // 175 degrees lies beyond the searched range, so even the best turn costs too much; 0.03 is too
  // small to be worth a correction. Both empty the store, unlike the two waiting cases above.
  for (const auto& [error_deg, reason] : {std::pair(175.0, "代价过大"), std::pair(0.03, "刚体盲标定无效")}) {
    RigidPair pair(error_deg);
    BlindYaw blind_yaw;
    gather(blind_yaw, pair, 200);
    EXPECT_FALSE(finish(blind_yaw, pair));
    EXPECT_EQ(blind_yaw.size(), 0U);
    EXPECT_THAT(pair.status.lines(), ElementsAre(HasSubstr(reason)));
  }
}

TEST(RigidSegment, FreezesTheAttitudeAndBlendsBackInTwentyFrames) {
  RigidSegmentState segment;
  const auto step = [&](bool rigid, double live_deg, double current_output_deg = 0) {
    const ImuAttitude live = {.quat = turn_about_x(live_deg), .valid = true};
    segment.follow(rigid, live);
    const Quaterniond output = segment.next_output(live, turn_about_x(current_output_deg)).value();
    return vx::rotation_to_euler_deg(vx::quat_to_rotation(output)).x();
  };
  EXPECT_NEAR(step(false, 5), 5, 1e-9);
  // Without a blend under way the live angle is frozen, here 10, and not the current output, which
  // step passes as 0.
  EXPECT_NEAR(step(true, 10), 10, 1e-9);
  EXPECT_NEAR(step(true, 30), 10, 1e-9);
  // The gap from 10 to 50 closes in 20 equal steps of 2 degrees.
  for (int frame = 1; frame <= 20; ++frame) EXPECT_NEAR(step(false, 50), 10 + 2 * frame, 1e-9);
  EXPECT_NEAR(step(false, 60), 60, 1e-9);

  // A segment that interrupts the blend freezes what is being put out.
  step(true, 60);
  step(false, 80);
  // One blend frame moved the output from 60 towards 80 by a twentieth, to 61. That value is
  // frozen, not the live 80, and the next call no longer looks at the output passed in.
  EXPECT_NEAR(step(true, 80, 61), 61, 1e-9);
  EXPECT_NEAR(step(true, 85, 85), 61, 1e-9);
}

}  // namespace
}  // namespace velmora_magsensor
