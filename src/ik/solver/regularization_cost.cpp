#include "ik/solver/regularization_cost.h"

#include <Eigen/Eigenvalues>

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

void NullSpacePullCost::set_finger(const std::vector<int>& joints, const Eigen::MatrixXd& information, double w) {
  const auto size = static_cast<Eigen::Index>(joints.size());
  Eigen::MatrixXd block = Eigen::MatrixXd::Zero(size, size);
  if (w > 0) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(information);
    const Eigen::VectorXd lambda = eigen.eigenvalues().cwiseMax(0.0);
    const Eigen::VectorXd scale = (w * w / (w + lambda.array())).sqrt();
    block = eigen.eigenvectors() * scale.asDiagonal() * eigen.eigenvectors().transpose();
  }
  for (Eigen::Index row = 0; row < size; ++row) {
    for (Eigen::Index col = 0; col < size; ++col) sqrt_weights_(joints[row], joints[col]) = block(row, col);
  }
}

bool NullSpacePullCost::Evaluate(const double* const* parameters, double* residuals, double** jacobians) const {
  const Eigen::Map<const Eigen::Matrix<double, VX_IK_NQ, 1>> q(parameters[0]);
  Eigen::Matrix<double, VX_IK_NQ, 1>::Map(residuals) = sqrt_weights_ * q;
  if (jacobians != nullptr && jacobians[0] != nullptr) Matrix::Map(jacobians[0]) = sqrt_weights_;
  return true;
}

}  // namespace vx_ik
