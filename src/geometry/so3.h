// The rotation group. A rotation vector is the axis times the angle, in radians.
#pragma once

#include <Eigen/Core>

namespace vx {

/// The matrix K with K·u = v × u.
Eigen::Matrix3d so3_hat(const Eigen::Vector3d& v);

/// The rotation nearest to `matrix`.
Eigen::Matrix3d project_to_so3(const Eigen::Matrix3d& matrix);

Eigen::Matrix3d so3_exp(const Eigen::Vector3d& rotation_vector);

/// The inverse of `so3_exp`, of length 0 to π and accurate over that whole range.
Eigen::Vector3d so3_log(const Eigen::Matrix3d& rotation);

/// J with log(exp(δ)·exp(φ)) ≈ φ + J·δ for a small δ.
Eigen::Matrix3d so3_left_jacobian_inverse(const Eigen::Vector3d& phi);

}  // namespace vx
