// Ceres' view of a Jacobian, for costs with one parameter block.
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>
#include <optional>

namespace vx_ik {

using JacobianMap = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;

/// The Jacobian that an evaluation of `cost` is asked for, set to zero. Empty when only residuals are wanted.
inline std::optional<JacobianMap> zeroed_jacobian(const ceres::CostFunction& cost, double** jacobians) {
  if (jacobians == nullptr || jacobians[0] == nullptr) return std::nullopt;
  JacobianMap jacobian(jacobians[0], cost.num_residuals(), cost.parameter_block_sizes()[0]);
  jacobian.setZero();
  return jacobian;
}

}  // namespace vx_ik
