#include "geometry/so3.h"

#include <Eigen/SVD>
#include <cmath>

#include "geometry/rotation.h"

namespace vx {

using Eigen::Matrix3d;
using Eigen::Vector3d;

Matrix3d so3_hat(const Vector3d& v) {
  Matrix3d hat;
  hat << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return hat;
}

Matrix3d project_to_so3(const Matrix3d& matrix) {
  // Eigen leaves the factors of such a matrix unset.
  if (!matrix.allFinite()) return Matrix3d::Constant(NAN);
  const Eigen::JacobiSVD<Matrix3d> svd(matrix, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Matrix3d u = svd.matrixU();
  if (u.determinant() * svd.matrixV().determinant() < 0) u.col(2) = -u.col(2);
  return u * svd.matrixV().transpose();
}

Matrix3d so3_exp(const Vector3d& rotation_vector) {
  constexpr double kFirstOrderBelowRad = 1e-9;  // There I + K is a rotation to the last bit.
  const double angle = rotation_vector.norm();
  if (angle < kFirstOrderBelowRad) return Matrix3d::Identity() + so3_hat(rotation_vector);
  const Matrix3d k = so3_hat(rotation_vector / angle);
  return Matrix3d::Identity() + std::sin(angle) * k + (1 - std::cos(angle)) * k * k;
}

// By way of the quaternion, whose vector part keeps the axis at a half turn, where R − Rᵀ loses it.
Vector3d so3_log(const Matrix3d& rotation) {
  const Eigen::Quaterniond q = aligned_with(rotation_to_quat(rotation), Eigen::Quaterniond::Identity());
  const double sine = q.vec().norm();
  if (sine == 0) return 2 * q.vec();
  return 2 * std::atan2(sine, q.w()) / sine * q.vec();
}

Matrix3d so3_left_jacobian_inverse(const Vector3d& phi) {
  constexpr double kSeriesBelowRad = 1e-8;
  const double angle = phi.norm();
  const double half = angle / 2;
  const double c = angle < kSeriesBelowRad ? 1.0 / 12 : (1 - half / std::tan(half)) / (angle * angle);
  const Matrix3d k = so3_hat(phi);
  return Matrix3d::Identity() - 0.5 * k + c * k * k;
}

}  // namespace vx
