#include "sim/hand.h"

#include <gtest/gtest.h>

#include "geometry/rotation.h"
#include "sim/gestures.h"
#include "support/numeric.h"

namespace vx_sim {
namespace {

using Eigen::Vector3d;
using vx::Hand;
using vx_test::near;

/// A transmitter that lies square on the hand, and an index finger with round numbers.
HandGeometry square_hand(Hand side) {
  HandGeometry hand = default_hand(Hand::kRight);
  hand.side = side;
  hand.tx_rpy_deg.setZero();
  hand.tx_position_mm = {0, 30, 70};
  hand.fingers[vx::kIndex].knuckle_mm = {35, 0, 80};
  hand.fingers[vx::kIndex].bones_mm = {40, 25, 20};
  return hand;
}

TEST(Hand, PlacesAFingerWorkedOutByHand) {
  const Eigen::Matrix3d half_turn = vx::euler_deg_to_rotation({0, 0, 180});
  for (const Hand side : {Hand::kLeft, Hand::kRight}) {
    const double x = side == Hand::kRight ? -35 : 35;
    const HandGeometry hand = square_hand(side);
    Posture posture;
    Truth truth = truth_of(hand, posture);
    EXPECT_TRUE(near(truth.tx_from_coil_mm[vx::kIndex].translation, Vector3d(x, 82, -20), 1e-9));
    EXPECT_TRUE(near(truth.tx_from_coil_mm[vx::kIndex].rotation, half_turn, 1e-12));
    EXPECT_TRUE(near(truth.coils_mm[vx::kIndex].orientation.toRotationMatrix(), Eigen::Matrix3d::Identity(), 1e-12));

    posture.fingers[vx::kIndex].middle = 90;
    truth = truth_of(hand, posture);
    EXPECT_TRUE(near(truth.coils_mm[vx::kIndex].position, Vector3d(x, 60, -62), 1e-9));
    EXPECT_TRUE(
        near(truth.tx_from_coil_mm[vx::kIndex].rotation, vx::euler_deg_to_rotation({-90, 0, 0}) * half_turn, 1e-12));
    EXPECT_TRUE(
        near(truth.fingertip_m(vx::kIndex), Vector3d(0.035, side == Hand::kRight ? -0.12 : 0.12, -0.045), 1e-12));
  }
}

TEST(Hand, AnyWearerPinchesEachFinger) {
  for (uint32_t seed = 0; seed < 40; ++seed) {
    const HandGeometry hand = seed < 2 ? default_hand(static_cast<Hand>(seed)) : random_hand(Hand::kLeft, seed);
    for (int finger = vx::kIndex; finger < vx::kFingerCount; ++finger) {
      for (const double gap_mm : {0.0, 8.0}) {
        const Truth truth = truth_of(hand, pinch(hand, finger, gap_mm));
        EXPECT_NEAR((truth.fingertip_m(vx::kThumb) - truth.fingertip_m(finger)).norm() * vx::kMmPerM, gap_mm, 0.01);
      }
    }
  }
}

// Nearer than 45 mm the coupling would be clipped to its 16 bits.
TEST(Hand, EveryGestureKeepsTheCoilsInTheWorkingRange) {
  for (const HandGeometry& hand : {default_hand(Hand::kLeft), default_hand(Hand::kRight), other_hand(Hand::kLeft, 1.12),
                                   other_hand(Hand::kRight, 0.88)}) {
    for (const std::string_view name : kGestureNames) {
      const Motion motion = gesture(hand, name).value();
      for (double time_s = 0; time_s < 5; time_s += 0.1) {
        for (const vx::Pose& coil : truth_of(hand, motion(time_s)).coils_mm) {
          ASSERT_GT(coil.position.norm(), 45) << name;
          ASSERT_LT(coil.position.norm(), 200) << name;
          ASSERT_LT(coil.position.z(), 10) << name;
        }
      }
    }
  }
  EXPECT_FALSE(gesture(default_hand(Hand::kLeft), "wave"));
}

}  // namespace
}  // namespace vx_sim
