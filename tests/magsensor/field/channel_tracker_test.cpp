/*
 * Runs complete trackers on simulated coupling matrices and compares the poses with the ones the
 * signals were made from. The `Acquisition` tests hand over short lists of samples and look at the
 * pose found. `MovingFinger` locks on to a simulated wearer with `start()` and then feeds one
 * sample per frame through disturbances and losses. `LostTrack` begins with the lock already taken
 * away and counts the frames until the tracker searches again.
 */
#include "magsensor/field/channel_tracker.h"

#include <gtest/gtest.h>

#include "simulated_channel.h"
#include "support/numeric.h"

namespace velmora_magsensor {
namespace {

using Eigen::Vector3d;
using vx_test::acquire;
using vx_test::as_received;
using vx_test::make_tracker;
using vx_test::near;
using vx_test::PoseError;

// Transmitter and receiver have default parameters, as have the trackers made from `{}`, so the
// model can fit the signal almost exactly. The orientation is the same for every position.
CouplingMatrix flawless_coupling_at(const Vector3d& position_mm) {
  return as_received(vx_sim::coupling({}, {}, {vx::euler_deg_to_rotation({20, 0, 180}), position_mm}));
}

TEST(Acquisition, FindsCoilsAllOverTheWorkingRange) {
  constexpr int kPoses = 200;
  const vx_sim::GloveParams glove = vx_test::glove_with_multipoles();
  // One tracker serves all the poses, so each acquisition also has to cope with the state that the
  // previous one left.
  ChannelTracker tracker = make_tracker(glove, vx::kMiddle);
  std::mt19937 random(4);
  int found = 0;
  for (int i = 0; i < kPoses; ++i) {
    const vx::RigidTransform truth = vx_test::random_finger_pose_mm(random);
    // A pose that is not acquired counts as a miss, just like one that is off by a millimetre or a
    // degree. At least 198 of the 200 must be found.
    if (!acquire(tracker, as_received(vx_sim::coupling(glove.transmitter, glove.receivers[vx::kMiddle], truth))))
      continue;
    const PoseError error(tracker.last.fused_output, truth);
    if (error.mm < 1 && error.deg < 1) ++found;
  }
  EXPECT_GE(found, kPoses * 99 / 100);
}

// A dipole's field is the same at a point and at its mirror image through the transmitter, so the
// coupling fits both. For the first case these are (-70, -20, 35) and (70, 20, -35), and only the
// finger and the hand can decide between them.
TEST(Acquisition, NearTheTransmittersPlaneTheAnatomyChoosesTheHemisphere) {
  const std::tuple<int, vx::Hand, Vector3d> cases[] = {
      {vx::kThumb, vx::Hand::kRight, {-70, -20, 35}}, {vx::kThumb, vx::Hand::kLeft, {70, -20, 35}},
      {vx::kThumb, vx::Hand::kRight, {30, 50, -45}},  {vx::kLittle, vx::Hand::kRight, {40, 70, 15}},
      {vx::kIndex, vx::Hand::kLeft, {40, 70, -15}},   {vx::kIndex, vx::Hand::kLeft, {40, -50, -25}},
      {vx::kWrist, vx::Hand::kRight, {0, -80, -30}}};
  for (const auto& [channel, hand, position_mm] : cases) {
    ChannelTracker tracker = make_tracker({}, channel, hand);
    ASSERT_TRUE(acquire(tracker, flawless_coupling_at(position_mm)));
    EXPECT_TRUE(near(tracker.last.fused_output.position, position_mm, 0.1));
  }
}

TEST(Acquisition, FindsTheSignOfAReceiverWiredTheWrongWayRound) {
  const Vector3d position_mm(-35, 73, -57);
  ChannelTracker tracker = make_tracker({}, vx::kIndex);
  // The same tracker sees the reversed receiver first and the right one after it, so a sign found
  // once must not stick.
  for (const int sign : {-1, 1}) {
    // Switched off beforehand so that the last check shows acquisition switching it on.
    tracker.estimator.indicators.fast_jump = false;
    ASSERT_TRUE(acquire(tracker, sign * flawless_coupling_at(position_mm)));
    EXPECT_EQ(tracker.hemisphere_sign, sign);
    EXPECT_TRUE(near(tracker.last.track_output.position, position_mm, 0.1));
    EXPECT_TRUE(tracker.estimator.indicators.fast_jump);
  }
}

TEST(Acquisition, ReplaysTheOldestSamplesThatAllThreeListsHave) {
  std::vector<CouplingMatrix> couplings;
  // The coil moves one millimetre along x per sample, so the last position solved tells which
  // sample it came from.
  for (int i = 0; i < 12; ++i) couplings.push_back(flawless_coupling_at({-35.0 + i, 73, -57}));
  // The shortest list sets the number, up to a limit of ten. With three IMU samples the replay
  // ends at x = -33 mm, the third coupling from the start; with twelve it ends at -26 mm, and the
  // two newest couplings are not used.
  for (const auto& [imu_samples, replayed] : {std::pair{3, 3}, {12, 10}}) {
    ChannelTracker tracker = make_tracker({}, vx::kIndex);
    const std::vector<ImuSample> imu(imu_samples);
    ASSERT_TRUE(tracker.reacquire(couplings, imu, imu, 125));
    EXPECT_EQ(tracker.solver.solve_count, replayed);
    EXPECT_NEAR(vx::kMmPerM * tracker.solver.last_pose.position.x(), -35 + replayed - 1, 0.1);
    EXPECT_EQ(tracker.estimator.config.rate_hz, 125);
  }
}

TEST(Acquisition, TakesAPoseOutOfReachButNotNoise) {
  ChannelTracker tracker = make_tracker({}, vx::kIndex);
  // Empty lists are refused and leave the tracker usable.
  EXPECT_FALSE(tracker.reacquire({}, {}, {}, 120));
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0, 0.1);
  for (int i = 0; i < 10; ++i)
    EXPECT_FALSE(acquire(tracker, CouplingMatrix::NullaryExpr([&] { return noise(random); })));
  // About 461 mm away, which is refused; the position accepted below is about 424 mm away.
  EXPECT_FALSE(acquire(tracker, flawless_coupling_at({0, 300, -350})));
  EXPECT_FALSE(tracker.acquired);

  EXPECT_TRUE(acquire(tracker, flawless_coupling_at({0, 300, -300})));
  EXPECT_EQ(tracker.hemisphere_sign, 1);
}

/// The index finger of a wearer who flexes it and turns the whole hand.
class MovingFinger : public testing::Test {
 protected:
  static constexpr int kChannel = vx::kIndex;

  // Collects ten samples, with the three lists in step, and locks on before the movement begins.
  // Tests that change settings or parameters do so before this call.
  void start() {
    std::vector<CouplingMatrix> couplings;
    std::vector<ImuSample> rx;
    std::vector<ImuSample> tx;
    for (int i = 0; i < 10; ++i) {
      const vx_sim::Sample sample = wearer.step();
      couplings.push_back(as_received(sample.receivers[kChannel].coupling));
      rx.push_back(as_received(sample.receivers[kChannel].imu));
      tx.push_back(as_received(sample.tx_imu));
    }
    ASSERT_TRUE(tracker.reacquire(couplings, rx, tx, vx_sim::kSampleRateHz));
    wearer.perform(vx_sim::turning(vx_sim::flexing_fingers()));
  }

  // Sends the next sample of the wearer through one regular update. `truth()` then refers to this
  // same sample.
  const ChannelSolution& step() {
    const vx_sim::Sample sample = wearer.step();
    const vx_sim::ReceiverReading& reading = sample.receivers[kChannel];
    return tracker.update(as_received(reading.coupling), as_received(reading.imu), as_received(sample.tx_imu),
                          static_cast<int32_t>(sample.sequence));
  }

  // Counts the frame that meets the condition, so 1 means the very next one. It gives up at 1000,
  // a number that the limits expected by its callers rule out.
  template <typename Condition>
  int frames_until(Condition condition) {
    int frames = 1;
    while (!condition(step()) && frames < 1000) ++frames;
    return frames;
  }

  // The count already includes the sample last taken, hence the minus one.
  vx::RigidTransform truth() const { return wearer.truth(wearer.sample_count() - 1).tx_from_coil_mm[kChannel]; }

  // Every single frame must be valid and free of interference, while the errors are judged by
  // their root mean square, so one frame may be further off than 1 mm or 1°. It returns nothing
  // because gtest allows a fatal assertion only in a void function.
  void expect_clean_tracking(int frames) {
    Eigen::Array4d squares = Eigen::Array4d::Zero();
    for (int i = 0; i < frames; ++i) {
      const ChannelSolution& solution = step();
      ASSERT_TRUE(solution.track_valid && !solution.interference) << i;
      const PoseError track(solution.track_output, truth());
      const PoseError fused(solution.fused_output, truth());
      squares += Eigen::Array4d(track.mm, track.deg, fused.mm, fused.deg).square();
    }
    EXPECT_TRUE(near((squares / frames).sqrt(), Eigen::Vector4d::Zero(), 1)) << "RMS in mm and degrees";
  }

  vx_sim::Wearer wearer{vx::Hand::kRight};
  // Built from the wearer's parameters, so `wearer` has to be declared first.
  ChannelTracker tracker = make_tracker(wearer.params(), kChannel);
};

const auto kInterfered = [](const ChannelSolution& solution) { return solution.interference; };

TEST_F(MovingFinger, IsFlaggedDuringInterferenceAndFollowsItsImus) {
  start();
  expect_clean_tracking(600);

  wearer.disturb(kChannel);
  EXPECT_EQ(frames_until(kInterfered), 2);
  // From the frame that raises the flag, the fused position must stay exactly here while the
  // finger goes on moving. Only the orientation follows, carried by the gyroscopes; the track,
  // which trusts the disturbed field, strays further.
  const Vector3d held = tracker.last.fused.position;
  double worst_track_deg = 0;
  double worst_fused_deg = 0;
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(step().interference);
    ASSERT_EQ(tracker.last.fused.position, held);
    worst_track_deg = std::max(worst_track_deg, PoseError(tracker.last.track_output, truth()).deg);
    worst_fused_deg = std::max(worst_fused_deg, PoseError(tracker.last.fused_output, truth()).deg);
  }
  // Most of what remains comes from this glove's `R_att_rigid` of 2°, which the transmitter's rate is not turned by.
  EXPECT_LT(worst_fused_deg, 3);
  EXPECT_GT(worst_track_deg, 4);

  wearer.restore(kChannel);
  const int frames_to_clear = frames_until(std::not_fn(kInterfered));
  // Ending takes at least the twenty clean samples in a row that the estimator asks for, and a few
  // more until the solver fits well again.
  EXPECT_GE(frames_to_clear, 20);
  EXPECT_LE(frames_to_clear, 35);
  expect_clean_tracking(240);
}

TEST_F(MovingFinger, WithoutAnImuIsFlaggedByItsFitAlone) {
  // Set before `start()`, so the tracker already acquires as one without an IMU.
  tracker.params.has_imu_R_ic = false;
  start();
  expect_clean_tracking(240);
  wearer.disturb(kChannel);
  // With no estimator verdict to wait for, the flag follows the fit at once: up on the first
  // disturbed frame and down on the first good one.
  EXPECT_TRUE(step().interference);
  EXPECT_GT(tracker.last.fused.error, 0.1);
  wearer.restore(kChannel);
  EXPECT_FALSE(step().interference);
}

TEST_F(MovingFinger, IsFoundAgainAfterItsSignalWasLost) {
  start();
  wearer.lose_signal(kChannel);
  EXPECT_LE(frames_until(kInterfered), 6);
  // Long enough to pass the sixty lost frames after which a search is due, so the return depends
  // on finding the coil anew.
  for (int i = 0; i < 200; ++i) step();
  wearer.restore(kChannel);
  // A search that failed rests for 120 frames, so the signal may have been back for a while before
  // the next one.
  EXPECT_LE(frames_until(std::not_fn(kInterfered)), 150);
  expect_clean_tracking(240);
}

TEST_F(MovingFinger, RefinementRemovesTheLagOfThePositionFilter) {
  tracker.settings.refine = true;
  start();
  double tracked_mm = 0;
  double refined_mm = 0;
  for (int i = 0; i < 360; ++i) {
    tracked_mm += PoseError(step().track_output, truth()).mm;
    // Read after `step()`, so both errors belong to the same frame.
    refined_mm += PoseError(tracker.last.fused_output, truth()).mm;
  }
  EXPECT_LT(refined_mm, tracked_mm / 2);
}

TEST_F(MovingFinger, CanBeReseatedAndMirrored) {
  const Vector3d elsewhere_mm(10, 60, -40);
  // Before the first acquisition there is no pose to put out, and `reseat` has no effect.
  EXPECT_FALSE(channel_output_pose_mm(tracker.last, tracker.params.T_pos_rigid, tracker.params.R_att_rigid));
  tracker.reseat(elsewhere_mm);
  EXPECT_FALSE(tracker.solver.anchor) << "not acquired yet";

  start();
  // Works on a copy, so the tracker keeps its own side.
  ChannelSolution mirrored = tracker.last;
  EXPECT_EQ(channel_output_pose_mm(mirrored, tracker.params.T_pos_rigid, tracker.params.R_att_rigid),
            Vector3d(-tracker.last.fused.position));
  // The rigid offset is applied after mirroring and is not mirrored itself. With p on one side and
  // -p on the other the two outputs add up to twice the offset.
  EXPECT_TRUE(near(mirrored.fused_output.position + tracker.last.fused_output.position,
                   2 * tracker.params.T_pos_rigid.topRightCorner<3, 1>(), 1e-9));

  tracker.reseat(elsewhere_mm);
  // A position that is not finite is ignored, so the one given before stays.
  tracker.reseat({NAN, 0, 0});
  EXPECT_TRUE(near(tracker.last.fused_output.position, elsewhere_mm, 1e-9));
  // The estimator is moved along with the output; left behind, it would take the new place for a
  // jump.
  EXPECT_EQ(tracker.estimator.position, tracker.last.fused.position);
  // The signal still comes from the real finger, so the next frame brings the track back to it.
  EXPECT_LT(PoseError(step().track_output, truth()).mm, 0.5);
}

/// A tracker whose lock is gone; frame numbers count on from 10.
class LostTrack : public testing::Test {
 protected:
  LostTrack() {
    acquire(tracker, signal);
    // Takes away the lock of a tracker that has just found the signal, so each test begins with
    // its first lost frame.
    reset_track_quality(tracker.solver, std::nullopt);
  }

  // Every frame has the same coupling, an empty receiver sample and no transmitter IMU.
  const ChannelSolution& run(int frames, const CouplingMatrix& coupling) {
    for (int i = 0; i < frames; ++i) tracker.update(coupling, {}, std::nullopt, 0);
    return tracker.last;
  }

  const Vector3d position_mm{-35, 73, -57};
  // Computed from `position_mm`, which has to be declared before it.
  const CouplingMatrix signal = flawless_coupling_at(position_mm);
  ChannelTracker tracker = make_tracker({}, vx::kIndex);
};

TEST_F(LostTrack, IsSolvedOnlyEveryTwentyFifthFrameAndSearchedForAfterSixty) {
  std::vector<int> solved_frames;
  for (int lost = 1; lost <= 60; ++lost) {
    if (run(1, signal).track.status != TrackStatus::kNotRun) solved_frames.push_back(10 + lost);
    ASSERT_EQ(tracker.last.lost_frames, lost);
  }
  // The first lost frame is solved at once, the later ones when the frame number is a multiple of
  // 25. These solves do not end the loss, although the signal is good.
  EXPECT_EQ(solved_frames, std::vector({11, 25, 50}));
  // The 61st frame brings the search, which ends the loss; the frame after it is solved in the
  // regular way.
  EXPECT_EQ(run(1, signal).lost_frames, 0);
  EXPECT_TRUE(tracker.anchor_check_ran);
  EXPECT_TRUE(near(run(1, signal).track_output.position, position_mm, 0.1));
  EXPECT_FALSE(tracker.anchor_check_ran);
}

TEST_F(LostTrack, ASearchWaitsForItsTurnAndRestsAfterAFailure) {
  tracker.anchor_check_allowed = false;
  // Without permission the count simply runs on past sixty.
  EXPECT_EQ(run(70, signal).lost_frames, 70);
  tracker.anchor_check_allowed = true;
  // This signal comes from three times the distance, and the search does not get the track back.
  // It leaves 71 lost frames; after 119 more the good signal is still not searched for, and only
  // the next frame, 120 after the failure, may try again.
  run(1, flawless_coupling_at(3 * position_mm));
  EXPECT_TRUE(tracker.anchor_check_ran);
  EXPECT_EQ(run(119, signal).lost_frames, 190);
  EXPECT_TRUE(run(2, signal).track_valid);
}

TEST_F(LostTrack, AHintReplacesTheSearch) {
  // The hint lies on the mirrored side and is a tenth short. The signal fits there as well as at
  // the real position, so the solver settles on the exact mirror image, which shows that the hint
  // chose the side.
  tracker.hint_mm = -0.9 * position_mm;
  run(61, signal);
  EXPECT_FALSE(tracker.anchor_check_ran);
  EXPECT_TRUE(near(run(1, signal).track_output.position, -position_mm, 0.1));
}

}  // namespace
}  // namespace velmora_magsensor
