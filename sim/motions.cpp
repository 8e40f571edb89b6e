/*
 * Computes hand postures as functions of time, and searches for the joint angles that bring thumb
 * and finger together. The periodic motions rest on one sine, squared where a movement must start
 * and stop gently. A motion is a closure that holds copies of what it needs, so it can outlive its
 * arguments and be asked for any time in any order. Motions nest: turning wraps another motion and
 * adds to its attitude. Pinches are solved when requested, not while the motion plays.
 */
#include "sim/motions.h"

#include <Eigen/Cholesky>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "geometry/rotation.h"

namespace vx_sim {
namespace {

// flexing_fingers starts from this share too, so its fingers set out from the relaxed posture.
constexpr double kRelaxedShare = 0.15;

constexpr vx::PerFinger<FingerAngles> kFist = {{
    {20, -5, 15, 60, 25},
    {-5, 82, 0, 90, 64},
    {2, 88, 0, 90, 62},
    {9, 87, 0, 88, 60},
    {15, 78, 0, 85, 58},
}};

/// The last joint of a finger follows the middle one.
constexpr double kDistalPerMiddle = 2.0 / 3.0;

/// Finds a pinch by nudging thumb and finger from a rough one, each time by the least change that would close the gap.
class PinchSearch {
 public:
  // The first guess swings the thumb's proximal angle 6 degrees further for each finger number,
  // from 6 for finger 1 to 24 for finger 4. The other fingers stay relaxed throughout.
  PinchSearch(const HandGeometry& hand, int finger) : hand_(hand), finger_(finger), posture_(relaxed()) {
    posture_.fingers[vx::kThumb] = {35, 6.0 * finger, 10, 15, 15};
    posture_.fingers[finger] = {0, 45, 0, 45, 45 * kDistalPerMiddle};
  }

  const Posture& posture() const { return posture_; }

  /// From the finger's tip to the thumb's.
  Eigen::Vector3d gap_mm() const { return gap_mm(posture_); }

  // One damped least-squares step. The damping keeps the 3x3 matrix positive definite even when
  // the joints cannot move the gap in some direction, at the price of falling a little short:
  // where the undamped matrix has 4.5, a step closes 4.5 / 5, or 90 percent, of the error. That is
  // why pinch repeats it.
  void approach(const Eigen::Vector3d& wanted_gap_mm) {
    constexpr double kProbeDeg = 0.01;
    constexpr double kDamping = 0.5;
    Eigen::Matrix<double, 3, kFreedoms> jacobian;
    for (int i = 0; i < kFreedoms; ++i) {
      // The probe goes through moved(), so the slopes take in the joint limits and the finger's
      // last joint following the middle one.
      jacobian.col(i) = (gap_mm(moved(kProbeDeg * Step::Unit(i))) - gap_mm()) / kProbeDeg;
    }
    const Eigen::Matrix3d normal = jacobian * jacobian.transpose() + kDamping * Eigen::Matrix3d::Identity();
    posture_ = moved(jacobian.transpose() * normal.ldlt().solve(wanted_gap_mm - gap_mm()));
  }

 private:
  // Four angles of the thumb and three of the finger, whose distal angle is derived. The list in
  // moved() must have as many entries, in the order that the Jacobian's columns then share.
  static constexpr int kFreedoms = 7;
  using Step = Eigen::Matrix<double, kFreedoms, 1>;

  Eigen::Vector3d gap_mm(const Posture& posture) const {
    return finger_points_mm(hand_, vx::kThumb, posture.fingers[vx::kThumb]).back() -
           finger_points_mm(hand_, finger_, posture.fingers[finger_]).back();
  }

  Posture moved(const Step& step) const {
    Posture posture = posture_;
    FingerAngles& thumb = posture.fingers[vx::kThumb];
    FingerAngles& partner = posture.fingers[finger_];
    const std::array free = {&thumb.abduction,   &thumb.proximal,   &thumb.middle,  &thumb.distal,
                             &partner.abduction, &partner.proximal, &partner.middle};
    for (int i = 0; i < kFreedoms; ++i) *free[i] += step[i];
    // Set after the middle joint has moved and before the limits are applied, so that the limits
    // see the angle it will have.
    partner.distal = kDistalPerMiddle * partner.middle;
    thumb = within_limits(vx::kThumb, thumb);
    partner = within_limits(finger_, partner);
    return posture;
  }

  // Only a reference is kept, so the hand must outlive the search.
  const HandGeometry& hand_;
  int finger_;
  Posture posture_;
};

}  // namespace

double wave(double time_s, double period_s) { return std::sin(2 * std::numbers::pi * time_s / period_s); }

// The squared sine of twice the period has one hump per period, flat at its ends: for a period of
// 2 s it is 0 at 0 s, 1 at 1 s and 0 again at 2 s.
double there_and_back(double time_s, double period_s) { return std::pow(wave(time_s, 2 * period_s), 2); }

double ease(double time_s, double duration_s) {
  // This is the rising half of a hump twice as long. It passes 0.5 at half the duration and
  // reaches 1 with no slope, so it joins the constant smoothly.
  return time_s < duration_s ? there_and_back(time_s, 2 * duration_s) : 1.0;
}

Posture curled(double share) { return blend(Posture{}, Posture{.fingers = kFist}, share); }

Posture relaxed() { return curled(kRelaxedShare); }

Posture pinch(const HandGeometry& hand, int finger, double gap_mm) {
  constexpr int kMaxSteps = 200;
  constexpr double kToleranceMm = 1e-3;
  // The thumb comes from below, and from its own side.
  const Eigen::Vector3d wanted_gap_mm = gap_mm * Eigen::Vector3d(1, -2, -2).normalized();
  PinchSearch search(hand, finger);
  for (int step = 0; step < kMaxSteps; ++step) {
    if ((search.gap_mm() - wanted_gap_mm).norm() < kToleranceMm) return search.posture();
    search.approach(wanted_gap_mm);
  }
  throw std::invalid_argument("this hand cannot make that pinch");
}

Motion hold(const Posture& posture) {
  return [posture](double) { return posture; };
}

Motion swing(const Posture& from, const Posture& to, double period_s) {
  return [=](double time_s) { return blend(from, to, there_and_back(time_s, period_s)); };
}

Motion flexing_fingers(double period_s) {
  return [period_s](double time_s) {
    constexpr double kDeepestShare = 0.85;
    constexpr vx::PerFinger<double> kPace = {1.15, 0.9, 1.0, 1.07, 0.83};
    Posture posture;
    for (int f = 0; f < vx::kFingerCount; ++f) {
      // At time 0 the share is 0.15, and it peaks at 0.85. With a period of 2 s the thumb takes
      // 2.3 s for a round and the last finger 1.66 s.
      const double share = std::lerp(kRelaxedShare, kDeepestShare, there_and_back(time_s, kPace[f] * period_s));
      posture.fingers[f] = blend(FingerAngles{}, kFist[f], share);
    }
    posture.wrist_flexion_deg = 15 * wave(time_s, 1.3 * period_s);
    posture.wrist_deviation_deg = 8 * wave(time_s, 1.9 * period_s);
    return posture;
  };
}

Motion turning(Motion motion, double amplitude_deg, double period_s) {
  return [=, motion = std::move(motion)](double time_s) {
    const Eigen::Vector3d waves(wave(time_s, period_s), wave(time_s, 0.73 * period_s), wave(time_s, 1.37 * period_s));
    Posture posture = motion(time_s);
    // Multiplying from the left turns the hand about the outer axes, on top of the attitude the
    // inner motion gives. At time 0 the waves are zero and that attitude is unchanged.
    posture.attitude = Eigen::Quaterniond(vx::euler_deg_to_rotation(amplitude_deg * waves)) * posture.attitude;
    return posture;
  };
}

Motion near_pinch(const HandGeometry& hand, int finger, double gap_mm) {
  // The pinch is solved while the closure is made, so an impossible one throws here and not during
  // playback.
  return [closed = pinch(hand, finger, gap_mm)](double time_s) { return blend(relaxed(), closed, ease(time_s, 0.5)); };
}

}  // namespace vx_sim
