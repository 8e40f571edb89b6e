/*
 * Checks the simulated hand against positions worked out on paper, and against bounds over many
 * generated wearers. A HandGeometry and a Posture go into truth_of, and the tests read coil poses
 * and fingertips from the Truth that comes back. Where a test needs a gesture, its name gives a
 * Motion, which gives the posture at a time.
 */
#include "sim/hand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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
  // Both sides start from the right hand's numbers, so only `side` tells them apart.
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
    // Along the finger, 80 + 40 + 25 = 145 reaches the last joint, 75 beyond the transmitter at
    // 70, and the coil sits 7 further on: 82. It rides 10 above the bone, so its height is 0 - 30
    // + 10 = -20.
    EXPECT_TRUE(near(truth.tx_from_coil_mm[vx::kIndex].translation, Vector3d(x, 82, -20), 1e-9));
    EXPECT_TRUE(near(truth.tx_from_coil_mm[vx::kIndex].rotation, half_turn, 1e-12));
    EXPECT_TRUE(near(truth.coils_mm[vx::kIndex].orientation.toRotationMatrix(), Eigen::Matrix3d::Identity(), 1e-12));

    posture.fingers[vx::kIndex].middle = 90;
    truth = truth_of(hand, posture);
    // Only 80 + 40 - 70 = 50 still points forward, and the coil's 10 off the bone now adds to it:
    // 60. The rest points down: -30 - (25 + 7) = -62.
    EXPECT_TRUE(near(truth.coils_mm[vx::kIndex].position, Vector3d(x, 60, -62), 1e-9));
    EXPECT_TRUE(
        near(truth.tx_from_coil_mm[vx::kIndex].rotation, vx::euler_deg_to_rotation({-90, 0, 0}) * half_turn, 1e-12));
    // The transmitter's offset does not enter here: 80 + 40 = 120 mm forward and 25 + 20 = 45 mm
    // down. The forward axis changes sign with the side.
    EXPECT_TRUE(
        near(truth.fingertip_m(vx::kIndex), Vector3d(0.035, side == Hand::kRight ? -0.12 : 0.12, -0.045), 1e-12));
  }
}

TEST(Hand, AnyWearerPinchesEachFinger) {
  for (uint32_t seed = 0; seed < 40; ++seed) {
    // The seed also picks the kind of hand: 0 and 1 are cast to a default hand's side, 2 to 19
    // make random left hands, and 20 to 39 drawn right ones.
    const HandGeometry hand = seed < 2    ? default_hand(static_cast<Hand>(seed))
                              : seed < 20 ? random_hand(Hand::kLeft, seed)
                                          : drawn_hand(Hand::kRight, seed);
    for (int finger = vx::kIndex; finger < vx::kFingerCount; ++finger) {
      for (const double gap_mm : {0.0, 8.0}) {
        const Truth truth = truth_of(hand, pinch(hand, finger, gap_mm));
        EXPECT_NEAR((truth.fingertip_m(vx::kThumb) - truth.fingertip_m(finger)).norm() * vx::kMmPerM, gap_mm, 0.01);
      }
    }
  }
}

// Nearer than 45 mm the coupling would be clipped to its 16 bits, and the library looks for a coil no higher than 20 mm
// above the transmitter. The hands of the same proportions as the library's keep well below.
TEST(Hand, EveryGestureKeepsTheCoilsInTheWorkingRange) {
  const struct {
    HandGeometry hand;
    double highest_mm;
  } cases[] = {{default_hand(Hand::kLeft), 10},     {default_hand(Hand::kRight), 10},
               {other_hand(Hand::kLeft, 1.12), 10}, {other_hand(Hand::kRight, 0.88), 10},
               {drawn_hand(Hand::kLeft, 3), 20},    {drawn_hand(Hand::kRight, 4), 20}};
  for (const auto& [hand, highest_mm] : cases) {
    for (const std::string_view name : kGestureNames) {
      const Motion motion = gesture(hand, name).value();
      for (double time_s = 0; time_s < 5; time_s += 0.1) {
        for (const vx::Pose& coil : truth_of(hand, motion(time_s)).coils_mm) {
          ASSERT_GT(coil.position.norm(), 45) << name;
          ASSERT_LT(coil.position.norm(), 200) << name;
          ASSERT_LT(coil.position.z(), highest_mm) << name;
        }
      }
    }
  }
  EXPECT_FALSE(gesture(default_hand(Hand::kLeft), "wave"));
}

TEST(DrawnHand, TiesEachFingersLastJointToItsMiddleOneByAShareOfItsOwn) {
  std::vector<double> shares;
  for (uint32_t seed = 0; seed < 40; ++seed) {
    const HandGeometry hand = drawn_hand(seed % 2 == 0 ? Hand::kLeft : Hand::kRight, seed);
    EXPECT_FALSE(hand.fingers[vx::kThumb].distal_per_middle);
    const Posture fist = gesture(hand, "fist_static").value()(0.0);
    const Truth truth = truth_of(hand, fist);
    for (int f = vx::kIndex; f < vx::kFingerCount; ++f) {
      const double share = hand.fingers[f].distal_per_middle.value();
      EXPECT_GE(share, 0.6);
      EXPECT_LE(share, 0.8);
      shares.push_back(share);
      // The hand bends its last joint so, whatever the posture asked of it.
      EXPECT_NEAR(truth.posture.fingers[f].distal, share * fist.fingers[f].middle, 1e-12);
      FingerAngles asked = fist.fingers[f];
      asked.distal = 0;
      // Clearing the requested angle leaves the fingertip where it was, so finger_points_mm
      // applies the share just as truth_of does.
      EXPECT_TRUE(
          near(finger_points_mm(hand, f, asked).back(), finger_points_mm(hand, f, fist.fingers[f]).back(), 1e-9));
    }
  }
  // A constant share would pass the range checks above; a spread of 0.15 out of a possible 0.2
  // rules that out.
  EXPECT_GT(std::ranges::max(shares) - std::ranges::min(shares), 0.15);
}

TEST(DrawnHand, GivesTheBonesOfAFingerProportionsOfTheirOwn) {
  const HandGeometry typical = other_hand(Hand::kLeft, 1.0);
  for (int f = 0; f < vx::kFingerCount; ++f) {
    SCOPED_TRACE(vx::kFingerNames[f]);
    std::vector<double> first_per_middle;
    for (uint32_t seed = 0; seed < 40; ++seed) {
      const Vector3d bones = drawn_hand(Hand::kLeft, seed).fingers[f].bones_mm;
      const double size = bones.sum() / typical.fingers[f].length_mm();
      EXPECT_GE(size, 0.85);
      EXPECT_LE(size, 1.15);
      // Not one size for the whole finger: each bone is up to 8% off what that size gives it.
      const Vector3d shares = bones.cwiseQuotient(size * typical.fingers[f].bones_mm);
      // The size comes from the summed bones, so one bone's deviation shifts it too. A bone with
      // 40% of the length, 8% long while the others are 8% short, gives 1.08 / 0.984, about 1.10.
      EXPECT_LT((shares.array() - 1).abs().maxCoeff(), 0.17);
      first_per_middle.push_back(bones[0] / bones[1]);
    }
    const double typical_ratio = typical.fingers[f].bones_mm[0] / typical.fingers[f].bones_mm[1];
    // Scaling the whole finger cancels out of this ratio, so only bones that vary separately can
    // move it 7% either way.
    EXPECT_GT(std::ranges::max(first_per_middle) / typical_ratio, 1.07);
    EXPECT_LT(std::ranges::min(first_per_middle) / typical_ratio, 0.93);
  }
}

}  // namespace
}  // namespace vx_sim
