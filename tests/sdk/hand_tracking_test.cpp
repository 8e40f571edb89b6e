/*
 * Tracks ideal frames of a simulated wearer and compares the hand and forearm frames that come out
 * with the wearer's truth or with earlier output. Rig joins the parts: next_frame moves the clock
 * by 8 ms, takes a sample of the wearer and stamps it with that clock, and a test may spoil the
 * frame before it gives it to the tracking. State builds up in the tracking from frame to frame,
 * so the order of calls within a test matters.
 */
#include "sdk/hand_tracking.h"

#include <gmock/gmock.h>

#include "geometry/rotation.h"
#include "ik/model/hand_calibration.h"
#include "support/fingertips.h"
#include "support/ideal_frame.h"
#include "support/manual_clock.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

/// A hand at rest, on a virtual clock of 125 frames a second.
struct Rig {
  explicit Rig(Hand side = Hand::kRight)
      : wearer(side),
        tracking(side, *vx_ik::AxisMap::from_json(vx_ik::embedded_fnim_json()),
                 vx_ik::ik_tracker_create(vx_ik::default_hand_calibration_toml(side), side, clock)) {}

  MagBridgeFrame next_frame() {
    clock.sleep_for(8ms);
    MagBridgeFrame frame = vx_test::next_ideal_frame(wearer);
    frame.time_ns = clock.now_ns();
    return frame;
  }

  /// How far the index fingertip is from the truth after so many frames in which its coil is turned the wrong way.
  double error_mm_after(int frames, float confidence) {
    vx_sdk_hand_frame hand{};
    for (int count = 0; count < frames; ++count) {
      MagBridgeFrame frame = next_frame();
      // Multiplied from the left, so the turn of 0.6 rad, about 34°, is about the z axis of the
      // frame that the coils are measured in; the position stays right.
      frame.coils[kIndex].quat = Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitZ()) * frame.coils[kIndex].quat;
      frame.coils[kIndex].confidence = confidence;
      hand = tracking.track(frame);
    }
    return (vx_test::fingertip_m(hand, kIndex) - wearer.truth(hand.device_seq).fingertip_m(kIndex)).norm() * kMmPerM;
  }

  // Must stay ahead of `tracking`: the tracker is created with this clock while `tracking` is
  // initialised, and members are initialised in the order of their declaration.
  vx_test::ManualClock clock;
  vx_sim::Wearer wearer;
  HandTracking tracking;
};

TEST(HandTracking, DistrustsADisturbedCoilUntilItHasBeenGoodForASecond) {
  Rig rig;
  const double trusted_mm = rig.error_mm_after(100, 0.61F);
  const double gated_mm = rig.error_mm_after(200, 0.59F);
  // Without a clear difference between the two errors, the comparisons below would prove nothing.
  ASSERT_GT(std::abs(trusted_mm - gated_mm), 1.0);

  // 120 frames are 0.96 s, not yet the second that is needed; the 200 after them pass it.
  EXPECT_NEAR(rig.error_mm_after(120, 0.9F), gated_mm, 0.1);
  EXPECT_NEAR(rig.error_mm_after(200, 0.9F), trusted_mm, 0.1);

  rig.error_mm_after(200, 0.0F);
  rig.tracking.set_gating_enabled(false);
  EXPECT_NEAR(rig.error_mm_after(200, 0.0F), trusted_mm, 0.1);
}

TEST(HandTracking, KeepsThePoseThroughFramesThatBringNothing) {
  Rig rig;
  const vx_sdk_hand_frame solved = rig.tracking.track(rig.next_frame());
  EXPECT_EQ(solved.status, VX_SDK_FRAME_NEW);
  EXPECT_EQ(rig.tracking.repeat().status, VX_SDK_FRAME_UNCHANGED);
  EXPECT_EQ(rig.tracking.repeat().timestamp_ns, solved.timestamp_ns);

  MagBridgeFrame frame = rig.next_frame();
  for (int finger = 0; finger < kFingerCount; ++finger) frame.coils[finger].valid = false;
  const vx_sdk_hand_frame& blind = rig.tracking.track(frame);
  EXPECT_EQ(blind.status, VX_SDK_FRAME_NO_COILS);
  // The frame is counted although nothing was solved from it; only the pose is the old one.
  EXPECT_EQ(blind.device_seq, frame.device_seq);
  EXPECT_THAT(blind.position[20], testing::ElementsAreArray(solved.position[20]));
}

TEST(HandTracking, HoldsTheForearmWhileTheWristIsLost) {
  Rig rig;
  vx_sdk_forearm_frame forearm{};
  const auto result_with_wrist = [&](bool valid) {
    MagBridgeFrame frame = rig.next_frame();
    if (!valid) frame.coils[kWrist] = {};
    rig.tracking.track(frame);
    return rig.tracking.compute_forearm_root(forearm);
  };
  // No wrist has been seen yet, so there is nothing to hold, and the caller's timestamp stays
  // zero.
  EXPECT_EQ(result_with_wrist(false), VX_SDK_WRONG_STATE);
  EXPECT_EQ(forearm.timestamp_ns, 0U);

  ASSERT_EQ(result_with_wrist(true), VX_SDK_OK);
  const vx_sdk_forearm_frame measured = forearm;
  ASSERT_EQ(result_with_wrist(false), VX_SDK_OK);
  EXPECT_EQ(std::pair(+measured.forearm_valid, +forearm.forearm_valid), std::pair(1, 0));
  EXPECT_THAT(forearm.position[1], testing::ElementsAreArray(measured.position[1]));
}

// The default calibration knows where the simulated transmitter sits on the hand, so the palm must come out where the
// simulated wearer has it, whichever way the wrist is bent.
TEST(HandTracking, TheForearmFrameHasThePalmWhereItIs) {
  struct Wrist {
    double flexion_deg, deviation_deg;
  };
  for (const Hand side : {Hand::kLeft, Hand::kRight}) {
    for (const Wrist wrist : {Wrist{0, 0}, Wrist{30, 0}, Wrist{-20, 12}}) {
      Rig rig(side);
      vx_sim::Posture posture = vx_sim::relaxed();
      posture.wrist_flexion_deg = wrist.flexion_deg;
      posture.wrist_deviation_deg = wrist.deviation_deg;
      rig.wearer.perform(vx_sim::hold(posture), 0);
      rig.tracking.track(rig.next_frame());
      vx_sdk_forearm_frame forearm{};
      ASSERT_EQ(rig.tracking.compute_forearm_root(forearm), VX_SDK_OK);

      const vx::Pose wrist_in_palm = rig.wearer.truth(forearm.device_seq).wrist_m;
      // The truth gives the wrist module in the palm, (R, p). The output has the palm in the
      // module, which is the inverse, (R⁻¹, −R⁻¹p).
      const Eigen::Quaterniond module_from_palm = wrist_in_palm.orientation.conjugate();
      const Pose palm = load_pose(forearm.position[1], forearm.orientation[1]);
      SCOPED_TRACE(testing::Message() << hand_name(side) << " hand, wrist " << wrist.flexion_deg << "°, "
                                      << wrist.deviation_deg << "°");
      EXPECT_LT((palm.position - module_from_palm * -wrist_in_palm.position).norm() * kMmPerM, 0.1);
      EXPECT_LT(quat_angle_deg(palm.orientation, module_from_palm), 0.05);
    }
  }
}

}  // namespace
}  // namespace vx
