#include "ik/solver/regularization_cost.h"

#include "base/errors.h"
#include "ik/model/finger_rig.h"
#include "ik/solver/coil_residual.h"
#include "ik/solver/cost_jacobian.h"

namespace vx_ik {
namespace {

int checked_hand_size(Eigen::Index n) {
  if (n != VX_IK_NQ) vx::fail("QRegularizationCost: expected nq==VX_IK_NQ");
  return VX_IK_NQ;
}

}  // namespace

RegularizationCost::RegularizationCost(int n, double weight)
    : q_ref(Eigen::VectorXd::Zero(n)), weights(Eigen::VectorXd::Constant(n, residual_scale(weight))) {
  set_num_residuals(n);
  mutable_parameter_block_sizes()->push_back(n);
}

bool RegularizationCost::Evaluate(const double* const* parameters, double* residuals, double** jacobians) const {
  const Eigen::Map<const Eigen::VectorXd> q(parameters[0], num_residuals());
  Eigen::VectorXd::Map(residuals, num_residuals()) = (q - q_ref).cwiseProduct(weights);
  if (auto jacobian = zeroed_jacobian(*this, jacobians)) jacobian->diagonal() = weights;
  return true;
}

QRegularizationCost::QRegularizationCost(int n, double weight) : RegularizationCost(checked_hand_size(n), weight) {}

QRegularizationCost::QRegularizationCost(int n, const Eigen::VectorXd& per_joint_weights)
    : QRegularizationCost(n, 0.0) {
  checked_hand_size(per_joint_weights.size());
  weights = per_joint_weights;
}

}  // namespace vx_ik
