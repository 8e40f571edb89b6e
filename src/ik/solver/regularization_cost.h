// The pull of joint angles toward a reference: r_i = weights_i·(q_i − q_ref_i).
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>

namespace vx_ik {

/// Over one parameter block of any size. The members may be rewritten between solves, but not resized.
class RegularizationCost : public ceres::CostFunction {
 public:
  /// Toward zero, with each squared residual counting `weight` times.
  RegularizationCost(int n, double weight);

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override;

  Eigen::VectorXd q_ref;
  Eigen::VectorXd weights;  ///< Factors of the residuals: the square roots of quadratic weights.
};

/// The same over the joint vector of the whole hand. The constructors throw for any other size.
class QRegularizationCost : public RegularizationCost {
 public:
  QRegularizationCost(int n, double weight);
  QRegularizationCost(int n, const Eigen::VectorXd& per_joint_weights);
};

}  // namespace vx_ik
