// Rotations as quaternions, matrices and roll, pitch and yaw.
//
// Quaternions follow Hamilton's convention and a vector is turned as R·v. The order of a quaternion's components
// matters only where it becomes plain numbers, so it is spelled out there: `quat_from_wxyz`, `to_xyzw`.
// Roll, pitch and yaw are in degrees, with R = Rz(yaw)·Ry(pitch)·Rx(roll).
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <numbers>

namespace vx {

inline constexpr double kDegPerRad = 180.0 / std::numbers::pi;
inline constexpr double kRadPerDeg = std::numbers::pi / 180.0;

/// Below these norms a quaternion stands for the identity: in coil tracking, and in the hand model and its calibration.
inline constexpr double kTrackingMinNorm = 1e-9;
inline constexpr double kModelMinNorm = 1e-12;

template <typename Numbers>
Eigen::Quaterniond quat_from_wxyz(const Numbers& q) {
  return Eigen::Quaterniond(q[0], q[1], q[2], q[3]);
}

template <typename Numbers>
Eigen::Quaterniond quat_from_xyzw(const Numbers& q) {
  return Eigen::Quaterniond(q[3], q[0], q[1], q[2]);
}

inline std::array<double, 4> to_wxyz(const Eigen::Quaterniond& q) { return {q.w(), q.x(), q.y(), q.z()}; }
inline std::array<double, 4> to_xyzw(const Eigen::Quaterniond& q) { return {q.x(), q.y(), q.z(), q.w()}; }

Eigen::Quaterniond normalized_or_identity(const Eigen::Quaterniond& q, double min_norm = kTrackingMinNorm);

/// q or −q, whichever lies nearer to `reference`. Both are the same rotation.
Eigen::Quaterniond aligned_with(const Eigen::Quaterniond& q, const Eigen::Quaterniond& reference);

/// The matrix of a unit quaternion.
inline Eigen::Matrix3d quat_to_rotation(const Eigen::Quaterniond& q) { return q.toRotationMatrix(); }

/// The matrix of a quaternion of any norm.
inline Eigen::Matrix3d quat_to_rotation(const Eigen::Quaterniond& q, double min_norm) {
  return quat_to_rotation(normalized_or_identity(q, min_norm));
}

/// Shepperd's method. The result is not normalised, and its sign is that of the branch taken.
Eigen::Quaterniond rotation_to_quat(const Eigen::Matrix3d& rotation);

/// `rotation_to_quat`, normalised.
Eigen::Quaterniond rotation_to_unit_quat(const Eigen::Matrix3d& rotation);

/// The blend from `from` (t ≤ 0) to `to` (t ≥ 1) along the shorter arc. Normalises its inputs.
Eigen::Quaterniond quat_slerp(const Eigen::Quaterniond& from, const Eigen::Quaterniond& to, double t);

/// The angle of the rotation from a to b, 0 to 180. Normalises its inputs.
double quat_angle_deg(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b);

/// At a pitch of ±90° roll and yaw turn about the same axis, and one of the two is reported as 0.
struct GimbalLock {
  enum class Zero { kYaw, kRoll };
  Zero zero = Zero::kYaw;
  double max_cos_pitch = 1e-6;
};

/// The rule of hand calibrations; the default one is that of coil tracking.
inline constexpr GimbalLock kCalibrationGimbalLock{GimbalLock::Zero::kRoll, 1e-8};

/// Roll, pitch and yaw.
Eigen::Vector3d rotation_to_euler_deg(const Eigen::Matrix3d& rotation, GimbalLock lock = {});
Eigen::Matrix3d euler_deg_to_rotation(const Eigen::Vector3d& roll_pitch_yaw_deg);

/// The same direction within [−180, 180]. An angle inside that range, its ends included, is returned as it is.
double wrap_deg(double angle_deg);

/// The mean of nearby orientations, right also where w changes sign among them.
class QuaternionMean {
 public:
  void add(const Eigen::Quaterniond& q);

  /// Of unit norm, with w ≥ 0. The identity when nothing was added.
  Eigen::Quaterniond mean() const;

 private:
  Eigen::Quaterniond first_{0, 0, 0, 0};
  Eigen::Quaterniond sum_{0, 0, 0, 0};
};

}  // namespace vx
