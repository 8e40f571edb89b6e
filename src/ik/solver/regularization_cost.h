// The pull of joint angles toward a reference: r_i = weights_i·(q_i − q_ref_i), and the pull toward zero of what the
// coils leave undecided.
#pragma once

#include <ceres/cost_function.h>
#include <ceres/sized_cost_function.h>

#include <Eigen/Core>
#include <span>

#include "ik/model/finger_rig.h"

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

/// The most joints that one finger has: the thumb's six.
inline constexpr int kMaxFingerJoints = 6;

/// Over the joints of one finger, in their order. Its storage is fixed, so that nothing is allocated per solve.
using FingerMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, kMaxFingerJoints, kMaxFingerJoints>;

/// r = S·q, a pull toward q = 0 of quadratic weight W = SᵀS, which the solver rewrites before each solve.
///
/// The coils fix most of a finger's joint angles by themselves; a pull toward zero in those directions only biases
/// every pose that is not straight. The pull is meant for the directions that a finger's coil cannot tell apart, such
/// as a turn that the thumb's two roll joints share between them. So `set_finger` takes the finger's share of the
/// coils' information, H = JᵀJ, and keeps the quadratic weight w only where H is weak: along each eigenvector of H with
/// eigenvalue λ the weight is w·w / (w + λ). Where λ is far above w the coil decides, and the pull all but vanishes.
/// A coil trusted only in part, by t between 0 and 1, has the weight t·w·w / (w + λ) + (1 − t)·w there.
class NullSpacePullCost : public ceres::SizedCostFunction<VX_IK_NQ, VX_IK_NQ> {
 public:
  using Matrix = Eigen::Matrix<double, VX_IK_NQ, VX_IK_NQ, Eigen::RowMajor>;

  NullSpacePullCost() = default;

  /// The pull on `joints`, given the coil information over them (in their order), how far it is trusted, and the
  /// quadratic weight `w`. Joints of one finger only: the other fingers' entries are left as they are.
  void set_finger(std::span<const int> joints, const FingerMatrix& information, double trust, double w);

  /// The same where the coil tells nothing: the full weight in every direction.
  void set_finger_uninformed(std::span<const int> joints, double w);

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override;

  /// S.
  const Matrix& sqrt_weights() const { return sqrt_weights_; }

 private:
  void write_block(std::span<const int> joints, const FingerMatrix& block);

  Matrix sqrt_weights_ = Matrix::Zero();
};

}  // namespace vx_ik
