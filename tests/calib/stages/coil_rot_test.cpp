/*
 * Checks run_coil_rot, which takes an open-hand and a repeated-fist recording and finds how the
 * coil module on each finger but the thumb is turned. Clenching holds both recordings, the Stage1
 * result and the settings; a test changes some of them and calls run(), which works from their
 * present state, so changes pile up within a test. The last test feeds made-up input straight to
 * dominant_axis and pose_axis.
 */
#include "calib/stages/coil_rot.h"

#include <gtest/gtest.h>

#include "calib/staged_calib.h"
#include "calib/stages/rotation_axis.h"
#include "calib/support/simulated_gestures.h"
#include "geometry/rotation.h"
#include "support/errors.h"
#include "support/numeric.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using vx::Hand;
using vx_test::error_of;
using vx_test::kNoError;
using vx_test::near;

/// A simulated wearer's open hand and repeated fist, with a Stage1 that has found the true base rotation.
struct Clenching {
  explicit Clenching(const vx_sim::HandGeometry& hand, double jitter_deg = 0.1)
      : gestures(hand, {.orientation_jitter_deg = jitter_deg, .textbook = true}) {
    stage1.base_rotation = vx::euler_deg_to_rotation(hand.tx_rpy_deg);
  }

  vx::Result<CoilRotResult> run() const { return run_coil_rot(open, motion, stage1, gestures.hand().side, settings); }

  /// The finger's gyroscope reads nothing, but for `rate_dps` in these frames.
  void set_rates(int finger, int begin, int end, const Vector3d& rate_dps) {
    // Frames outside [begin, end) are zeroed, so a second call for the same finger replaces the
    // first instead of adding to it.
    for (int frame = 0; frame < motion.n_frames(); ++frame) {
      motion.signals[frame].imus[finger].gyro_dps = frame >= begin && frame < end ? rate_dps : Vector3d::Zero();
    }
  }

  // Has to be declared before the two sessions, whose initialisers call it: members are built in
  // order of declaration.
  vx_test::SimulatedGestures gestures;
  CalibSession open = gestures.session(CalibGesture::kOpenStatic);
  CalibSession motion = gestures.session(CalibGesture::kRepeatedFist);
  Stage1Result stage1;
  CoilRotSettings settings{.fnim_json = std::string(staged_calib_fnim_json())};
};

TEST(CoilRot, FindsHowTheModulesAreTurnedOnEitherHand) {
  for (const Hand side : {Hand::kLeft, Hand::kRight}) {
    Clenching clenching(vx_sim::other_hand(side, 1.0));
    clenching.settings.strict_axis_check = true;
    const auto result = clenching.run();
    ASSERT_EQ(error_of(result), kNoError);
    for (int f = vx::kIndex; f < vx::kFingerCount; ++f) {
      EXPECT_TRUE(near((*result)[f].offset_rpy_deg, clenching.gestures.hand().fingers[f].coil_rpy_deg, 0.5)) << f;
      EXPECT_TRUE(near((*result)[f].flex_axis, Vector3d::UnitX(), 0.01)) << f;
    }
    EXPECT_TRUE((*result)[vx::kThumb].offset_rpy_deg.isZero(0));
  }
}

TEST(CoilRot, CopesWithAModuleMountedBackToFront) {
  vx_sim::HandGeometry hand = vx_sim::other_hand(Hand::kRight, 1.0);
  hand.tx_rpy_deg = {5, 0, 0};
  hand.fingers[vx::kIndex].coil_rpy_deg = {0, 180, 0};
  const Clenching clenching(hand, 0.5);
  // Compared as a rotation, because the same half turn can come back as other angles: roll 180°
  // with yaw 180° equals pitch 180°. The quaternion is given as w, x, y, z.
  const Eigen::Quaterniond offset(vx::euler_deg_to_rotation((*clenching.run())[vx::kIndex].offset_rpy_deg));
  EXPECT_LT(vx::quat_angle_deg(offset, {0, 0, 1, 0}), 1.0);
}

TEST(CoilRot, CountsBiasFreeRatesInTheLiveliestTwoSeconds) {
  Clenching clenching(vx_sim::other_hand(Hand::kRight, 1.0));
  for (int f = vx::kIndex; f < vx::kFingerCount; ++f) clenching.set_rates(f, 100, 341, {100, 0, 0});
  // Replaces the ring finger's 241 frames by frames 98 to 102. The other fingers hold the shared
  // window at 100 to 340, so just 100, 101 and 102 count.
  clenching.set_rates(vx::kRing, 98, 103, {40, 0, 0});
  EXPECT_EQ((*clenching.run())[vx::kMiddle].n_active, 241);
  EXPECT_EQ((*clenching.run())[vx::kRing].n_active, 3);

  // Leaves frames 100 and 101 inside the window: two are refused where three were enough.
  clenching.set_rates(vx::kRing, 98, 102, {40, 0, 0});
  EXPECT_EQ(error_of(clenching.run()), "CoilRot: finger 3 only 2 frames above omega thresh");
  // 40 less a bias of 10 is 30 dps, which no longer passes the threshold.
  clenching.stage1.gyro_bias_dps[vx::kRing] = {10, 0, 0};
  EXPECT_EQ(error_of(clenching.run()), "CoilRot: finger 3 only 0 frames above omega thresh");
}

TEST(CoilRot, UsesAllOfAVeryShortRecording) {
  Clenching clenching(vx_sim::other_hand(Hand::kRight, 1.0));
  trim_calib_session(clenching.motion, 0, 0.5);
  clenching.set_rates(vx::kIndex, 0, 61, {100, 0, 0});
  EXPECT_EQ((*clenching.run())[vx::kIndex].n_active, 61);
}

TEST(CoilRot, OnlyReportsAGyroscopeThatDisagreesUnlessStrict) {
  Clenching clenching(vx_sim::other_hand(Hand::kRight, 1.0));
  for (FrameSignals& frame : clenching.motion.signals) {
    Vector3d& rate_dps = frame.imus[vx::kMiddle].gyro_dps;
    // The gyroscope now turns about another axis than the one that the poses show.
    std::swap(rate_dps.x(), rate_dps.y());
  }
  EXPECT_TRUE((*clenching.run())[vx::kMiddle].axis_check_failed);
  EXPECT_FALSE((*clenching.run())[vx::kRing].axis_check_failed);
  clenching.settings.strict_axis_check = true;
  EXPECT_EQ(error_of(clenching.run()), "CoilRot: finger 2 pose-axis check failed");
}

TEST(CoilRot, NeedsGravityAndTheCoilsAxes) {
  Clenching clenching(vx_sim::other_hand(Hand::kRight, 1.0));
  for (FrameSignals& frame : clenching.open.signals) frame.imus[vx::kLittle].acc_g.setZero();
  EXPECT_EQ(error_of(clenching.run()), "CoilRot: zero gravity on finger 4");
  // The gravity is still zero, yet the file's error comes back: the axes are loaded before gravity
  // is checked.
  clenching.settings.fnim_json = "/no/map";
  EXPECT_EQ(error_of(clenching.run()), "cannot open fnim JSON: /no/map");
  clenching.settings.fnim_json.clear();
  EXPECT_EQ(error_of(clenching.run()), "run_coil_rot: need R_coil or fnim_json_path");
}

TEST(RotationAxis, IsTheDirectionOfSpreadAndNotOfTheMean) {
  // The mean is (9, 0, 0) and the deviations are ±(0, 3, 4), of length 5, hence (0, 0.6, 0.8). An
  // axis has no preferred sign, so absolute values are compared.
  const std::vector<Vector3d> vectors = {{9, 3, 4}, {9, -3, -4}, {9, 0, 0}};
  EXPECT_TRUE(near(dominant_axis(vectors).cwiseAbs(), Vector3d(0, 0.6, 0.8), 1e-12));
  // Equal vectors have no spread, and the x axis stands in; rounding in their mean must not pass
  // for a direction. Poses that do not turn give a zero vector instead.
  EXPECT_EQ(dominant_axis(std::vector<Vector3d>(3, {0.1, 0.7, 0.3})), Vector3d::UnitX());
  EXPECT_EQ(pose_axis(std::vector(3, Eigen::Quaterniond::Identity()), Eigen::Matrix3d::Identity()), Vector3d::Zero());
}

}  // namespace
}  // namespace vx_calib
