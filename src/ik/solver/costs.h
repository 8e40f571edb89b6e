// The tracker's own residual blocks, each over the joint vector of the whole hand.
//
// Those that need kinematics do not read their parameters: they read the model, which the solver's evaluation callback
// has moved to the same point. The public members are the solver's to rewrite before each solve. A `scale` multiplies
// the residual, so it is the square root of a weight.
#pragma once

#include <ceres/cost_function.h>
#include <ceres/sized_cost_function.h>

#include <array>
#include <string>
#include <vector>

#include "base/fingers.h"
#include "geometry/pose.h"
#include "ik/model/hand_model.h"
#include "ik/solver/coil_residual.h"

namespace vx_ik {

/// The `CoilResidual`s of the five fingers, one after the other.
class CombinedCoilPoseCost : public ceres::SizedCostFunction<6 * vx::kFingerCount, VX_IK_NQ> {
 public:
  CombinedCoilPoseCost(const HandModel& model, double w_pos, double w_rot);

  void set_targets(const vx::PerFinger<vx::Pose>& targets);

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override;

  /// Of the finger's rows, as `finger_on`, `pos_scale` and `rot_scale` now set them.
  CoilScales scales(int finger) const;

  /// The Jacobian of the last evaluation that asked for one, with the scales of its rows and how far each coil was
  /// from its target there. Ceres asks for one only at the points that it moves to, so after a solve it is the
  /// Jacobian at the solution, or one last step before it when that step changed the cost too little to go on.
  struct Jacobian {
    Eigen::Matrix<double, 6 * vx::kFingerCount, VX_IK_NQ, Eigen::RowMajor> rows =
        Eigen::Matrix<double, 6 * vx::kFingerCount, VX_IK_NQ, Eigen::RowMajor>::Zero();
    vx::PerFinger<CoilScales> scales{};
    vx::PerFinger<double> offset_square_m2{};  ///< Of each coil's position from its target, whatever its weight.
  };
  const Jacobian& last_jacobian() const { return last_jacobian_; }

  vx::PerFinger<double> finger_on = {1, 1, 1, 1, 1};  ///< Scales all six rows.
  vx::PerFinger<double> pos_scale = {1, 1, 1, 1, 1};
  vx::PerFinger<double> rot_scale = {1, 1, 1, 1, 1};

 private:
  const HandModel& model_;
  CoilScales scales_;
  vx::PerFinger<vx::RigidTransform> targets_;
  mutable Jacobian last_jacobian_;  ///< Ceres evaluates on one thread.
};

/// Per partner finger, sqrt_w·weight·max(0, |thumb tip − partner's tip| − d_target). It never pushes the tips apart.
class MultiTipDistanceCost : public ceres::CostFunction {
 public:
  /// Throws unless `partners` names at least one finger, and only fingers other than the thumb.
  MultiTipDistanceCost(const HandModel& model, const std::vector<std::string>& partners, double w_pinch);

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override;

  int partner_finger(int partner) const { return partner_fingers_[partner]; }

  std::vector<double> d_target;
  std::vector<double> partner_weights;
  double sqrt_w;

 private:
  const HandModel& model_;
  std::vector<int> partner_fingers_;
};

/// A smooth hinge against negative angles, τ·softplus(−q/τ), on the distal joints and on the abduction of the ring and
/// little fingers.
class SoftNegAngleCost : public ceres::SizedCostFunction<7, VX_IK_NQ> {
 public:
  /// The finger of each row: five distal joints, then the two abductions.
  static constexpr std::array<int, 7> kRowFingers = {vx::kIndex, vx::kMiddle, vx::kRing,  vx::kLittle,
                                                     vx::kThumb, vx::kRing,   vx::kLittle};

  /// Throws unless all three are finite, τ and one weight are positive, and the other weight is not negative.
  SoftNegAngleCost(const HandModel& model, double w_neg, double w_neg_abd, double tau_rad);

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override;

  std::array<double, 7> row_scale = {1, 1, 1, 1, 1, 1, 1};

 private:
  std::array<double, 7> row_weight_{};
  std::array<int, 7> q_index_{};
  double tau_;
};

}  // namespace vx_ik
