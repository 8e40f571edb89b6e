#include "sim/hand.h"

#include <algorithm>
#include <cmath>

#include "geometry/rotation.h"

namespace vx_sim {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using vx::RigidTransform;

Matrix3d turn(const Vector3d& axis, double angle_deg) {
  return Eigen::AngleAxisd(angle_deg * vx::kRadPerDeg, axis).toRotationMatrix();
}

/// The way a bone lies. Each joint turns it for the bone that follows.
struct Bone {
  Vector3d along = Vector3d::UnitZ();
  Vector3d back = Vector3d::UnitY();  ///< Out of the nail.

  Vector3d side() const { return back.cross(along); }
  Matrix3d axes() const { return (Matrix3d() << side(), back, along).finished(); }

  void rotate(const Vector3d& axis, double angle_deg) {
    const Matrix3d rotation = turn(axis, angle_deg);
    along = rotation * along;
    back = rotation * back;
  }
  void flex(double angle_deg) { rotate(side(), angle_deg); }
  void abduct(double angle_deg) { rotate(-back, angle_deg); }
  void roll(double angle_deg) { rotate(along, angle_deg); }
};

/// The thumb leaves the palm at an angle, its nail facing sideways.
Bone first_bone(int finger, double abduction_deg) {
  constexpr double kThumbSplayRad = 0.624;
  Bone bone;
  if (finger == vx::kThumb) {
    bone.along = {std::sin(kThumbSplayRad), 0, std::cos(kThumbSplayRad)};
    bone.back = {std::cos(kThumbSplayRad), 0, -std::sin(kThumbSplayRad)};
    abduction_deg = -abduction_deg;
  }
  bone.abduct(abduction_deg);
  return bone;
}

struct Digit {
  std::array<Vector3d, 4> points;
  Bone last_bone;
};

Digit pose_digit(const FingerGeometry& geometry, int finger, const FingerAngles& asked) {
  const FingerAngles angles = as_moved(geometry, asked);
  Digit digit{{geometry.knuckle_mm}, first_bone(finger, angles.abduction)};
  const std::array flexion = {angles.proximal, angles.middle, angles.distal};
  for (int i = 0; i < 3; ++i) {
    digit.last_bone.flex(flexion[i]);
    if (i == 0) digit.last_bone.roll(angles.roll);
    digit.points[i + 1] = digit.points[i] + geometry.bones_mm[i] * digit.last_bone.along;
  }
  return digit;
}

/// Between the geometry's axes and right, forward, up. It is its own inverse.
Matrix3d swap_axes() { return Matrix3d{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}; }

/// A receiver's y axis points back along the bone it sits on.
Matrix3d half_turn() { return Vector3d(-1, -1, 1).asDiagonal(); }

/// For a module that is placed on a right hand in the geometry's axes.
RigidTransform seen_from_transmitter(const HandGeometry& hand, const RigidTransform& module) {
  const Matrix3d mirror = Vector3d(hand.side == vx::Hand::kLeft ? -1 : 1, 1, 1).asDiagonal();
  const Matrix3d to_tx = swap_axes() * vx::euler_deg_to_rotation(hand.tx_rpy_deg).transpose();
  return {to_tx * mirror * module.rotation * mirror * swap_axes() * half_turn(),
          to_tx * (mirror * module.translation - hand.tx_position_mm)};
}

/// The wrist module is strapped to the forearm, which swings about the origin. Its axes are the forearm's.
RigidTransform wrist_module_mm(const Posture& posture) {
  const Vector3d on_forearm_mm(0, 10, -15);
  Bone forearm;
  forearm.flex(-posture.wrist_flexion_deg);
  forearm.abduct(-posture.wrist_deviation_deg);
  return {forearm.axes(), forearm.axes() * on_forearm_mm};
}

/// From the geometry's axes to those of the library's hand frame.
Matrix3d output_axes(vx::Hand side) {
  return Matrix3d{{1, 0, 0}, {0, 0, side == vx::Hand::kLeft ? 1.0 : -1.0}, {0, 1, 0}};
}

Vector3d in_output_axes_m(vx::Hand side, const Vector3d& point_mm) {
  return output_axes(side) * point_mm / vx::kMmPerM;
}

}  // namespace

FingerAngles within_limits(int finger, const FingerAngles& angles) {
  const bool thumb = finger == vx::kThumb;
  const FingerAngles low = thumb ? FingerAngles{-30, -20, -90, -10, -50} : FingerAngles{-45, -45, -90, 0, -30};
  const FingerAngles high = thumb ? FingerAngles{60, 40, 90, 110, 100} : FingerAngles{45, 90, 90, 120, 90};
  FingerAngles limited;
  for (const auto joint : kJoints) limited.*joint = std::clamp(angles.*joint, low.*joint, high.*joint);
  return limited;
}

FingerAngles as_moved(const FingerGeometry& finger, FingerAngles angles) {
  if (finger.distal_per_middle) angles.distal = *finger.distal_per_middle * angles.middle;
  return angles;
}

FingerAngles blend(const FingerAngles& from, const FingerAngles& to, double t) {
  FingerAngles between;
  for (const auto joint : kJoints) between.*joint = std::lerp(from.*joint, to.*joint, t);
  return between;
}

Posture blend(const Posture& from, const Posture& to, double t) {
  Posture between;
  for (int f = 0; f < vx::kFingerCount; ++f) between.fingers[f] = blend(from.fingers[f], to.fingers[f], t);
  between.wrist_flexion_deg = std::lerp(from.wrist_flexion_deg, to.wrist_flexion_deg, t);
  between.wrist_deviation_deg = std::lerp(from.wrist_deviation_deg, to.wrist_deviation_deg, t);
  between.attitude = from.attitude.slerp(t, to.attitude);
  return between;
}

std::array<Vector3d, 4> finger_points_mm(const HandGeometry& hand, int finger, const FingerAngles& angles) {
  return pose_digit(hand.fingers[finger], finger, angles).points;
}

RigidTransform finger_coil_mm(const HandGeometry& hand, int finger, const FingerAngles& angles) {
  const FingerGeometry& geometry = hand.fingers[finger];
  const auto [points, bone] = pose_digit(geometry, finger, angles);
  const Vector3d centre =
      points.back() - geometry.coil_before_tip_mm * bone.along + geometry.coil_above_bone_mm * bone.back;
  RigidTransform coil =
      seen_from_transmitter(hand, {bone.axes() * vx::euler_deg_to_rotation(geometry.coil_rpy_deg), centre});
  coil.translation += swap_axes() * geometry.coil_shift_mm;
  return coil;
}

Truth truth_of(const HandGeometry& hand, const Posture& posture) {
  Truth truth;
  truth.posture = posture;
  for (int f = 0; f < vx::kFingerCount; ++f) truth.posture.fingers[f] = as_moved(hand.fingers[f], posture.fingers[f]);
  truth.world_from_tx = posture.attitude * (swap_axes() * vx::euler_deg_to_rotation(hand.tx_rpy_deg) * swap_axes());
  for (int f = 0; f < vx::kFingerCount; ++f) {
    truth.tx_from_coil_mm[f] = finger_coil_mm(hand, f, posture.fingers[f]);
    std::ranges::transform(finger_points_mm(hand, f, posture.fingers[f]), truth.links_m[f].begin(),
                           [&](const Vector3d& point) { return in_output_axes_m(hand.side, point); });
  }
  const RigidTransform wrist = wrist_module_mm(posture);
  truth.tx_from_coil_mm[vx::kWrist] = seen_from_transmitter(hand, wrist);
  const Matrix3d axes = output_axes(hand.side);
  truth.wrist_m = {in_output_axes_m(hand.side, wrist.translation),
                   Eigen::Quaterniond(axes * wrist.rotation * axes.transpose())};
  std::ranges::transform(truth.tx_from_coil_mm, truth.coils_mm.begin(), [](const RigidTransform& coil) {
    return vx::Pose{coil.translation, Eigen::Quaterniond(coil.rotation * half_turn())};
  });
  return truth;
}

}  // namespace vx_sim
