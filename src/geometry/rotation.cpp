/*
 * Converts between quaternions, matrices and angles, and blends, compares and averages
 * orientations. Two helpers carry the quaternion work: one scales to unit norm or falls back to
 * the identity, the other picks between q and −q. Conversion from a matrix leaves the sign open,
 * so code that needs a particular one aligns the result afterwards.
 */
#include "geometry/rotation.h"

#include <algorithm>
#include <cmath>

namespace vx {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;

Quaterniond normalized_or_identity(const Quaterniond& q, double min_norm) {
  const double norm = q.norm();
  // A NaN norm fails this comparison, so NaN is passed on and does not turn into the identity.
  return norm < min_norm ? Quaterniond::Identity() : Quaterniond(q.coeffs() / norm);
}

Quaterniond aligned_with(const Quaterniond& q, const Quaterniond& reference) {
  return q.dot(reference) < 0 ? Quaterniond(-q.coeffs()) : q;
}

// Eigen's own conversion breaks ties between the diagonal elements the other way, which changes the sign.
Quaterniond rotation_to_quat(const Matrix3d& rotation) {
  const Matrix3d& r = rotation;
  if (const double trace = r.trace(); trace > 0) {
    // Here s = 4w, since trace + 1 = 4w². At a half turn w is 0, so the branches below divide by
    // the largest of x, y and z.
    const double s = 2 * std::sqrt(trace + 1);
    return {s / 4, (r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s};
  }
  if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
    const double s = 2 * std::sqrt(1 + r(0, 0) - r(1, 1) - r(2, 2));
    return {(r(2, 1) - r(1, 2)) / s, s / 4, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s};
  }
  if (r(1, 1) > r(2, 2)) {
    const double s = 2 * std::sqrt(1 + r(1, 1) - r(0, 0) - r(2, 2));
    return {(r(0, 2) - r(2, 0)) / s, (r(0, 1) + r(1, 0)) / s, s / 4, (r(1, 2) + r(2, 1)) / s};
  }
  const double s = 2 * std::sqrt(1 + r(2, 2) - r(0, 0) - r(1, 1));
  return {(r(1, 0) - r(0, 1)) / s, (r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, s / 4};
}

Quaterniond rotation_to_unit_quat(const Matrix3d& rotation) {
  return normalized_or_identity(rotation_to_quat(rotation), kModelMinNorm);
}

Quaterniond quat_slerp(const Quaterniond& from, const Quaterniond& to, double t) {
  constexpr double kLinearAboveCosine = 0.9995;
  t = std::clamp(t, 0.0, 1.0);
  const Quaterniond a = normalized_or_identity(from);
  const Quaterniond b = aligned_with(normalized_or_identity(to), a);
  const double cosine = a.dot(b);
  // Near a cosine of 1 the sine below goes to 0. This branch avoids that division, and also
  // catches a cosine that rounding has lifted above 1, where acos gives NaN.
  if (cosine > kLinearAboveCosine)
    return normalized_or_identity(Quaterniond(a.coeffs() + t * (b.coeffs() - a.coeffs())));

  const double angle = std::acos(cosine);
  const double sine = std::sin(angle);
  return normalized_or_identity(
      Quaterniond(std::sin((1 - t) * angle) / sine * a.coeffs() + std::sin(t * angle) / sine * b.coeffs()));
}

double quat_angle_deg(const Quaterniond& a, const Quaterniond& b) {
  const double cosine = std::abs(normalized_or_identity(a).dot(normalized_or_identity(b)));
  return 2 * std::acos(std::min(cosine, 1.0)) * kDegPerRad;
}

Vector3d rotation_to_euler_deg(const Matrix3d& rotation, GimbalLock lock) {
  const Matrix3d& r = rotation;
  const double cos_pitch = std::sqrt(r(0, 0) * r(0, 0) + r(1, 0) * r(1, 0));
  Vector3d angles(0, std::atan2(-r(2, 0), cos_pitch), 0);
  // Near ±90° of pitch the four elements used here are all about 0 and their angles would be
  // noise. The other branches read the middle column and row: at +90°, roll 30° and yaw 10° come
  // out as roll 20° and yaw 0°.
  if (cos_pitch > lock.max_cos_pitch) {
    angles.x() = std::atan2(r(2, 1), r(2, 2));
    angles.z() = std::atan2(r(1, 0), r(0, 0));
  } else if (lock.zero == GimbalLock::Zero::kYaw) {
    angles.x() = std::atan2(-r(1, 2), r(1, 1));
  } else {
    angles.z() = std::atan2(-r(0, 1), r(1, 1));
  }
  return angles * kDegPerRad;
}

Matrix3d euler_deg_to_rotation(const Vector3d& roll_pitch_yaw_deg) {
  const auto about = [&](int axis) {
    return Eigen::AngleAxisd(roll_pitch_yaw_deg[axis] * kRadPerDeg, Vector3d::Unit(axis)).toRotationMatrix();
  };
  return about(2) * about(1) * about(0);
}

// 190 gives −170. A tie goes to the even multiple of 360, so 180 stays 180 but 540 gives −180.
double wrap_deg(double angle_deg) { return std::remainder(angle_deg, 360.0); }

void QuaternionMean::add(const Quaterniond& q) {
  // The first non-zero quaternion sets the sign for the whole sum; otherwise q and −q would
  // cancel.
  if (first_.squaredNorm() == 0) first_ = q;
  sum_.coeffs() += aligned_with(q, first_).coeffs();
}

Quaterniond QuaternionMean::mean() const {
  return aligned_with(normalized_or_identity(sum_, kModelMinNorm), Quaterniond::Identity());
}

}  // namespace vx
