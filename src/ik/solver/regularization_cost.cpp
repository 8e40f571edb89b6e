/*
 * Computes the residuals and Jacobians of two linear pulls on the joint angles, one weighted joint
 * by joint and one by a matrix that couples the joints of a finger. For the second, `set_finger`
 * builds a finger's block from its coil information before a solve, and `Evaluate` only multiplies
 * by the stored matrix. Input that cannot be factored falls back to an equal pull in every
 * direction.
 */
#include "ik/solver/regularization_cost.h"

#include <Eigen/Cholesky>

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
  // Ceres checks these sizes against the problem, and `Evaluate` takes its vector lengths from
  // them.
  set_num_residuals(n);
  mutable_parameter_block_sizes()->push_back(n);
}

bool RegularizationCost::Evaluate(const double* const* parameters, double* residuals, double** jacobians) const {
  const Eigen::Map<const Eigen::VectorXd> q(parameters[0], num_residuals());
  Eigen::VectorXd::Map(residuals, num_residuals()) = (q - q_ref).cwiseProduct(weights);
  // Only the diagonal is written, since each residual depends on its own joint alone.
  if (auto jacobian = zeroed_jacobian(*this, jacobians)) jacobian->diagonal() = weights;
  return true;
}

QRegularizationCost::QRegularizationCost(int n, double weight) : RegularizationCost(checked_hand_size(n), weight) {}

// Checks `n` through the other constructor, whose zero weights are then replaced. The vector's
// size is checked first, as assigning another length would resize `weights`.
QRegularizationCost::QRegularizationCost(int n, const Eigen::VectorXd& per_joint_weights)
    : QRegularizationCost(n, 0.0) {
  checked_hand_size(per_joint_weights.size());
  weights = per_joint_weights;
}

void NullSpacePullCost::set_finger(std::span<const int> joints, const FingerMatrix& information, double trust,
                                   double w) {
  if (w <= 0 || trust <= 0) return set_finger_uninformed(joints, w);
  // W = t·w²·(w·I + H)⁻¹ + (1 − t)·w·I has the weights above along the eigenvectors of H, and its Cholesky factor
  // gives them without an eigendecomposition.
  const auto size = static_cast<Eigen::Index>(joints.size());
  const FingerMatrix identity = FingerMatrix::Identity(size, size);
  // A weight so small beside the information that either factor fails in rounding leaves the plain pull.
  const Eigen::LLT<FingerMatrix> damped(information + w * identity);
  if (damped.info() != Eigen::Success) return set_finger_uninformed(joints, w);
  // For w = 0.01 and an eigenvalue of 0.99, full trust leaves a weight of 0.0001; a trust of 0.5
  // gives 0.00005 + 0.005 = 0.00505.
  const Eigen::LLT<FingerMatrix> weight(trust * w * w * damped.solve(identity) + (1 - trust) * w * identity);
  if (weight.info() != Eigen::Success) return set_finger_uninformed(joints, w);
  // The upper factor U satisfies UᵀU = W, so the squared norm of U·q is qᵀWq.
  write_block(joints, weight.matrixU());
}

void NullSpacePullCost::set_finger_uninformed(std::span<const int> joints, double w) {
  const auto size = static_cast<Eigen::Index>(joints.size());
  write_block(joints, residual_scale(w) * FingerMatrix::Identity(size, size));
}

// Scatters the block to the joints' places in the hand's vector, zeros included, so nothing of the
// finger's previous block survives.
void NullSpacePullCost::write_block(std::span<const int> joints, const FingerMatrix& block) {
  for (size_t row = 0; row < joints.size(); ++row) {
    for (size_t col = 0; col < joints.size(); ++col) {
      sqrt_weights_(joints[row], joints[col]) = block(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(col));
    }
  }
}

bool NullSpacePullCost::Evaluate(const double* const* parameters, double* residuals, double** jacobians) const {
  const Eigen::Map<const Eigen::Matrix<double, VX_IK_NQ, 1>> q(parameters[0]);
  Eigen::Matrix<double, VX_IK_NQ, 1>::Map(residuals) = sqrt_weights_ * q;
  // The residual is linear, so its Jacobian is the matrix itself. Ceres expects row-major storage,
  // which `Matrix` has, and passes null when it wants residuals only.
  if (jacobians != nullptr && jacobians[0] != nullptr) Matrix::Map(jacobians[0]) = sqrt_weights_;
  return true;
}

}  // namespace vx_ik
