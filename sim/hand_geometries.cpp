#include <random>

#include "geometry/rotation.h"
#include "sim/hand.h"

namespace vx_sim {
namespace {

using Eigen::Vector3d;
using PerFingerVector = vx::PerFinger<Vector3d>;

void assign(HandGeometry& hand, Vector3d FingerGeometry::*member, const PerFingerVector& values) {
  for (int f = 0; f < vx::kFingerCount; ++f) hand.fingers[f].*member = values[f];
}

HandGeometry bare_palm(vx::Hand side) {
  HandGeometry hand;
  hand.side = side;
  hand.fingers[vx::kThumb].coil_before_tip_mm = 16.0;
  assign(hand, &FingerGeometry::knuckle_mm,
         {{{25.225, -4, 8}, {35.873, 2, 77.425}, {12.212, 1.5, 82.946}, {-12.632, 1, 82.946}, {-34.715, -3, 77.031}}});
  return hand;
}

HandGeometry default_right_hand() {
  HandGeometry hand = bare_palm(vx::Hand::kRight);
  hand.tx_rpy_deg = {8.098, 5.700, 6.985};
  hand.tx_position_mm = {-1.03, 27.15, 70.0};
  assign(hand, &FingerGeometry::bones_mm,
         {{{44.613, 38.240, 31.866},
           {39.622, 26.415, 22.012},
           {42.014, 30.344, 23.341},
           {41.131, 29.706, 22.850},
           {33.100, 23.791, 23.688}}});
  return hand;
}

/// How far the left glove's modules sit from where its drawings put them, in the transmitter's axes. The right glove's
/// sit where they should.
PerFingerVector glove_coil_shifts_mm(vx::Hand side) {
  if (side == vx::Hand::kRight)
    return {{Vector3d::Zero(), Vector3d::Zero(), Vector3d::Zero(), Vector3d::Zero(), Vector3d::Zero()}};
  return {{{1.85, 1.19, 0}, {1.58, 4.03, 0}, {0.39, 2.67, 0}, {1.66, 3.56, 0}, {0.34, -1.29, 0}}};
}

HandGeometry default_left_hand() {
  HandGeometry hand = bare_palm(vx::Hand::kLeft);
  hand.tx_rpy_deg = {9.583, -7.850, -8.178};
  hand.tx_position_mm = {4.07, 31.02, 70.0};
  assign(hand, &FingerGeometry::bones_mm,
         {{{39.663, 35.085, 30.510},
           {39.622, 26.415, 22.012},
           {45.246, 32.678, 25.137},
           {41.852, 30.227, 23.251},
           {34.577, 24.852, 23.611}}});
  assign(hand, &FingerGeometry::coil_rpy_deg,
         {{{0, 0, 0}, {25.773, -9.278, -12.116}, {17.573, 5.210, 0.559}, {17.006, 7.236, -0.266}, {0, 0, 0}}});
  assign(hand, &FingerGeometry::coil_shift_mm, glove_coil_shifts_mm(vx::Hand::kLeft));
  return hand;
}

/// How this wearer rests and closes the hand, and how the fingers' last joints follow the middle ones. The thumb's last
/// joint bends on its own.
void draw_habits(HandGeometry& hand, std::mt19937& random) {
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution(lo, hi)(random); };
  Habits& habits = hand.habits;
  habits.palm_slope_deg = uniform(2, 8);
  // Resting, the fingers lie a little apart, some first bones lifted or pressed flat, the middle joints a little bent.
  constexpr vx::PerFinger<std::array<double, 2>> kRestingSpreadDeg = {{{-4, 4}, {-4, 0}, {-1, 1}, {0, 3}, {1, 6}}};
  for (int f = 0; f < vx::kFingerCount; ++f) {
    FingerAngles& resting = habits.resting[f];
    resting.abduction = uniform(kRestingSpreadDeg[f][0], kRestingSpreadDeg[f][1]);
    resting.proximal = uniform(-2, 2);
    resting.middle = uniform(0, 6);
    resting.distal = f == vx::kThumb ? uniform(0, 8) : 0.0;
  }
  habits.fist_spread_deg[vx::kRing] = uniform(0, 4);
  habits.fist_spread_deg[vx::kLittle] = uniform(0, 7);
  for (int f = vx::kIndex; f < vx::kFingerCount; ++f) hand.fingers[f].distal_per_middle = uniform(0.6, 0.8);
}

/// Where the wearer straps the transmitter on the back of the hand: turned a little and a little off the middle,
/// sitting higher or lower as the hand is thicker or thinner, around the glove's nominal place. How far along the palm
/// it sits is drawn with the hand.
void draw_transmitter_placement(HandGeometry& hand, std::mt19937& random) {
  constexpr double kMaxTurnDeg = 4.0;
  constexpr double kMaxSidewaysMm = 4.0;
  constexpr double kMaxHeightMm = 2.5;
  const auto within = [&](double bound) { return std::uniform_real_distribution(-bound, bound)(random); };
  for (double& angle : hand.tx_rpy_deg) angle += within(kMaxTurnDeg);
  hand.tx_position_mm.x() += within(kMaxSidewaysMm);
  hand.tx_position_mm.y() += within(kMaxHeightMm);
}

}  // namespace

HandGeometry default_hand(vx::Hand side) {
  return side == vx::Hand::kLeft ? default_left_hand() : default_right_hand();
}

HandGeometry other_hand(vx::Hand side, double size) {
  const double thumbward = side == vx::Hand::kLeft ? -1.0 : 1.0;
  HandGeometry hand = bare_palm(side);
  hand.tx_rpy_deg = {5.0, 3.0 * thumbward, 4.0 * thumbward};
  hand.tx_position_mm = {2.0 * thumbward, 29.0, 66.0};
  assign(hand, &FingerGeometry::bones_mm,
         {{{46.0, 39.4, 32.9}, {45.8, 27.0, 20.8}, {48.7, 31.0, 22.1}, {47.6, 30.3, 21.7}, {36.9, 22.3, 19.4}}});
  assign(hand, &FingerGeometry::coil_rpy_deg, {{{2, -1, 1}, {10, -4, -5}, {8, 3, 2}, {7, 4, -3}, {2, 1, -2}}});
  // The glove is the same whoever wears it.
  assign(hand, &FingerGeometry::coil_shift_mm, glove_coil_shifts_mm(side));
  for (FingerGeometry& finger : hand.fingers) finger.bones_mm *= size;
  return hand;
}

HandGeometry random_hand(vx::Hand side, uint32_t seed) {
  std::mt19937 random(seed);
  const auto within = [&](double bound) { return std::uniform_real_distribution(-bound, bound)(random); };
  const auto inside = [&](double x, double y, double z) { return Vector3d{within(x), within(y), within(z)}; };

  const double size = 1.0 + within(0.15);
  HandGeometry hand = other_hand(side, size);
  hand.tx_rpy_deg += inside(5, 5, 5);
  hand.tx_position_mm += inside(5, 3, 5);
  hand.tx_position_mm.z() *= size;
  for (FingerGeometry& finger : hand.fingers) {
    finger.knuckle_mm = size * finger.knuckle_mm + inside(2, 1, 2);
    finger.bones_mm.array() *= 1.0 + inside(0.06, 0.06, 0.06).array();
    finger.coil_before_tip_mm += within(2);
    finger.coil_above_bone_mm += within(1.5);
    finger.coil_rpy_deg = Vector3d(8, 0, 0) + inside(12, 8, 8);
  }
  return hand;
}

HandGeometry drawn_hand(vx::Hand side, uint32_t seed, Variety variety) {
  const bool as_hands_vary = variety == Variety::kAsHandsVary;
  constexpr double kMaxTurnDeg = 10.0;
  constexpr double kMaxKnuckleShiftMm = 3.0;
  constexpr double kMaxBoneShare = 0.08;
  std::mt19937 random(seed);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution(lo, hi)(random); };
  /// A direction, and a length whose cube is uniform: evenly spread over a ball.
  const auto within_ball = [&](double radius) -> Vector3d {
    Vector3d direction;
    do direction = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
    while (direction.squaredNorm() > 1.0 || direction.squaredNorm() < 1e-6);
    return radius * std::cbrt(uniform(0, 1)) * direction.normalized();
  };

  HandGeometry hand = default_hand(side);
  hand.tx_position_mm.z() = uniform(50, 90);
  const HandGeometry typical = other_hand(side, 1.0);
  for (int f = 0; f < vx::kFingerCount; ++f) {
    FingerGeometry& finger = hand.fingers[f];
    const Vector3d& mean_bones = typical.fingers[f].bones_mm;
    Vector3d bones = mean_bones;
    if (as_hands_vary) {
      for (double& bone : bones) bone *= 1.0 + uniform(-kMaxBoneShare, kMaxBoneShare);
    }
    finger.bones_mm = uniform(0.85, 1.15) * mean_bones.sum() / bones.sum() * bones;
    const Vector3d turn_rad = within_ball(kMaxTurnDeg * vx::kRadPerDeg);
    const Eigen::Matrix3d turn = turn_rad.norm() > 0
                                     ? Eigen::AngleAxisd(turn_rad.norm(), turn_rad.normalized()).matrix()
                                     : Eigen::Matrix3d::Identity();
    finger.coil_rpy_deg = vx::rotation_to_euler_deg(vx::euler_deg_to_rotation(finger.coil_rpy_deg) * turn);
    finger.knuckle_mm += within_ball(kMaxKnuckleShiftMm);
  }
  if (as_hands_vary) {
    draw_habits(hand, random);
    draw_transmitter_placement(hand, random);
  }
  return hand;
}

}  // namespace vx_sim
