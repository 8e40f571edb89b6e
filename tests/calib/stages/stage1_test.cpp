#include "calib/stages/stage1.h"

#include <gtest/gtest.h>

#include <random>

#include "calib/support/simulated_gestures.h"
#include "geometry/rotation.h"
#include "geometry/so3.h"
#include "support/errors.h"
#include "support/numeric.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using vx::euler_deg_to_rotation;
using vx_test::error_of;
using vx_test::kNoError;
using vx_test::near;

/// Two seconds without any movement, with the little finger's coil at `little` and the others at the origin.
CalibSession still_session(const Vector3d& little, const Vector3d& tx_rpy_deg = {-5, 0, 0}) {
  CalibSession session;
  for (int64_t frame = 0; frame < 240; ++frame) {
    session.monotonic_ns.push_back(frame * 1'000'000'000 / 120);
    session.coils.emplace_back()[vx::kLittle].position = little;
    session.signals.emplace_back().tx_ahrs_quat = euler_deg_to_rotation(tx_rpy_deg);
  }
  return session;
}

/// How a transmitter that the base rotation `base` carries into the model is turned in a world with z up, while the
/// open hand lies on the table with its palm sloping down by 5° toward the knuckles. The model has x toward the thumb,
/// y out of the back of the hand and z along the fingers; the transmitter's own axes are the session's with x reversed
/// and y and z swapped; the world is right, forward, up.
Eigen::Quaterniond transmitter_attitude(const Eigen::Matrix3d& base, double heading_deg) {
  const Eigen::Matrix3d swap{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  return Eigen::Quaterniond(euler_deg_to_rotation({-5, 0, heading_deg}) * swap * base * swap);
}

TEST(Stage1, TakesTwoAnglesFromGravityAndTheThirdFromTheCurl) {
  // Tilted well away from level, so that turning about the wrong axis would show.
  const Vector3d expected_deg(-17.0, 21.35, 7.0);
  const Eigen::Matrix3d expected = euler_deg_to_rotation(expected_deg);
  const Vector3d curl = expected.transpose() * Vector3d(0, -0.04, -0.08);
  CalibSession open = still_session(Vector3d::Zero());
  for (FrameSignals& frame : open.signals) frame.tx_ahrs_quat = transmitter_attitude(expected, 100);
  CalibSession fist = still_session(curl);
  for (CoilFrame& frame : fist.coils) {
    frame[vx::kThumb].position = {0.05, 0.05, 0};  // Neither the thumb nor a finger that hardly curled has a say.
    frame[vx::kIndex].position = {0.05, 0.01, 0};
  }
  for (FrameSignals& frame : open.signals) frame.imus[vx::kRing].gyro_dps = {1, 2, 3};
  open.signals[50].imus[vx::kRing] = {.gyro_dps = {99, 99, 99}, .valid = false};

  const auto result = run_stage1(open, fist);
  ASSERT_EQ(error_of(result), kNoError);
  // Within a tenth of a degree: taking the palm's slope off the roll is exact only to first order.
  EXPECT_LT(Eigen::AngleAxisd(result->base_rotation.transpose() * expected).angle() * vx::kDegPerRad, 0.1);
  EXPECT_TRUE(near(result->base_rotation, euler_deg_to_rotation(result->base_rpy_deg), 1e-12));
  EXPECT_TRUE(near(result->gyro_bias_dps[vx::kRing], Vector3d(1, 2, 3), 1e-12));
}

TEST(Stage1, IsNotMisledByAWearerWhoFacesBackward) {
  CalibSession open = still_session(Vector3d::Zero(), {0, 0, 180});
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0, 0.5 * vx::kRadPerDeg);
  for (FrameSignals& frame : open.signals) {
    frame.tx_ahrs_quat *= Eigen::Quaterniond(vx::so3_exp({noise(random), noise(random), noise(random)}));
  }
  const Vector3d rpy_deg = run_stage1(open, still_session({0, 0, -0.08}))->base_rpy_deg;
  EXPECT_TRUE(near(rpy_deg, Vector3d(-5, 0, 0), 0.15));
}

TEST(Stage1, RefusesAnOpenFistAndMissingSignals) {
  CalibSession open = still_session(Vector3d::Zero());
  const CalibSession fist = still_session({0.1, 0, 0.0301});
  EXPECT_EQ(error_of(run_stage1(open, fist)), kNoError);
  EXPECT_EQ(error_of(run_stage1(open, still_session({0.1, 0, 0.0299}))),
            "Stage1 c': no finger curled far enough (YZ chord < 30 mm)");

  for (FrameSignals& frame : open.signals) frame.imus[vx::kMiddle].valid = false;
  EXPECT_EQ(error_of(run_stage1(open, fist)), "Stage1: no valid imu_gyro samples for finger 2 in open S2 window");
  for (FrameSignals& frame : open.signals) frame.tx_ahrs_valid = false;
  EXPECT_EQ(error_of(run_stage1(open, fist)), "Stage1: no valid TX AHRS samples in open_static S2 window");
  open.signals.clear();
  EXPECT_EQ(error_of(run_stage1(open, fist)),
            "Stage1 requires tx_ahrs_quat_wxyz + tx_ahrs_valid (schema v2 hardware take)");
}

TEST(Stage1, FindsTheSimulatedTransmittersRotation) {
  // The default hands' transmitters are turned by up to 9.6° on each axis.
  for (const vx::Hand side : {vx::Hand::kLeft, vx::Hand::kRight}) {
    for (const vx_sim::HandGeometry& hand : {vx_sim::other_hand(side, 1.0), vx_sim::default_hand(side)}) {
      const vx_test::SimulatedGestures gestures(hand, {.textbook = true});
      const auto result =
          run_stage1(gestures.session(CalibGesture::kOpenStatic), gestures.session(CalibGesture::kFistStatic));
      ASSERT_EQ(error_of(result), kNoError);
      const Eigen::Matrix3d truth = euler_deg_to_rotation(hand.tx_rpy_deg);
      EXPECT_LT(Eigen::AngleAxisd(result->base_rotation.transpose() * truth).angle() * vx::kDegPerRad, 0.15)
          << vx::hand_name(side) << " " << hand.tx_rpy_deg.transpose();
    }
  }
}

TEST(Stage1, TurnsARestingHandAsItsFistDrawsTheFingersTogether) {
  // A hand at rest lies with its fingers a little apart, and closing it draws them together: a fist that is taken to
  // move the fingers straight across the palm turns the transmitter by a degree or two.
  for (const vx::Hand side : {vx::Hand::kLeft, vx::Hand::kRight}) {
    for (const vx_sim::HandGeometry& hand : {vx_sim::default_hand(side), vx_sim::drawn_hand(side, 98)}) {
      const vx_test::SimulatedGestures gestures(hand);
      const CalibSession open = gestures.session(CalibGesture::kOpenStatic);
      const CalibSession fist = gestures.session(CalibGesture::kFistStatic);
      const Eigen::Matrix3d truth = euler_deg_to_rotation(hand.tx_rpy_deg);
      const auto turn_error_deg = [&](const FistSideways& sideways) {
        const auto result = run_stage1(open, fist, {}, sideways);
        EXPECT_EQ(error_of(result), kNoError);
        return Eigen::AngleAxisd(result->base_rotation.transpose() * truth).angle() * vx::kDegPerRad;
      };
      EXPECT_LT(turn_error_deg(fist_sideways_of(gestures.seed(), "")), turn_error_deg({}))
          << vx::hand_name(side) << " " << hand.tx_rpy_deg.transpose();
    }
  }
}

}  // namespace
}  // namespace vx_calib
