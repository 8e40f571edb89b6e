/*
 * Evaluates residuals and Jacobians for Ceres over one block of joint angles. The linear costs set
 * their gradient once, on construction, and then need only a dot product. The coil cost runs the
 * model's kinematics at the angles it is given and keeps the result; `start` must have set its
 * target first. A stack passes the same block to its parts and lays their rows one below another.
 */
#include "calib/fit/costs.h"

#include <algorithm>
#include <cmath>

namespace vx_calib {

LinearCost::LinearCost(int n) : gradient_(Eigen::VectorXd::Zero(n)) {
  set_num_residuals(1);
  mutable_parameter_block_sizes()->push_back(n);
}

bool LinearCost::Evaluate(const double* const* parameters, double* residuals, double** jacobians) const {
  residuals[0] = gradient_.dot(Eigen::VectorXd::Map(parameters[0], gradient_.size())) + offset;
  // The gradient is the whole one-row Jacobian, the same for every x. Ceres passes null where it
  // wants no derivatives.
  if (jacobians != nullptr && jacobians[0] != nullptr) std::ranges::copy(gradient_, jacobians[0]);
  return true;
}

ScalarPriorCost::ScalarPriorCost(int n, int index, double scale) : LinearCost(n) { gradient_[index] = scale; }

// r = scale · (x[dip] − 0.67 · x[pip]): with the middle joint at 1.0 rad, the residual is zero at
// 0.67 and −0.17 · scale at 0.5.
CoupleCost::CoupleCost(int n, int pip, int dip, double scale) : LinearCost(n) {
  constexpr double kDipPerPip = 0.67;
  gradient_[dip] = scale;
  gradient_[pip] = -kDipPerPip * scale;
}

CoilPoseCost::CoilPoseCost(const CalibModel& model, int finger, std::vector<int> solved_q, vx_ik::CoilScales scales)
    : model_(model),
      finger_(finger),
      solved_(std::move(solved_q)),
      scales_(scales),
      last_{.q = JointVector::Zero(),
            .kinematics = vx_ik::Kinematics(model.tree),
            .residual = vx_ik::CoilResidual::Vector::Zero(),
            .jacobian = vx_ik::CoilResidual::Jacobian::Zero(6, solved_.size())} {
  set_num_residuals(6);
  mutable_parameter_block_sizes()->push_back(solved_.size());
}

void CoilPoseCost::start(const CoilFrame& frame, const JointVector& q) {
  target_ = vx_ik::coil_target(frame[finger_]);
  last_.q = q;
  // Unconditional, because `Evaluate` compares angles alone and would not notice a new target or a
  // changed model at the same `q`.
  evaluate_at_last_q();
}

bool CoilPoseCost::Evaluate(const double* const* parameters, double* residuals, double** jacobians) const {
  bool moved = false;
  for (int i = 0; i < solved_.size(); ++i) {
    double& angle = last_.q[solved_.joints()[i]];
    moved |= angle != parameters[0][i];
    angle = parameters[0][i];
  }
  if (moved) evaluate_at_last_q();

  std::ranges::copy(last_.residual, residuals);
  if (jacobians != nullptr && jacobians[0] != nullptr) {
    // A raw copy, which relies on the matrix being stored row by row, as Ceres reads it.
    std::copy_n(last_.jacobian.data(), last_.jacobian.size(), jacobians[0]);
  }
  return true;
}

void CoilPoseCost::evaluate_at_last_q() const {
  const int coil_frame = model_.layout.coil_frame_ids[finger_];
  last_.kinematics.update_chain(model_.tree, last_.q, coil_frame);
  const vx_ik::CoilResidual residual(model_.tree, last_.kinematics, coil_frame, target_, scales_);
  last_.residual = residual.value();
  residual.for_each_column([&](int joint, const vx_ik::CoilResidual::Vector& column) {
    const int place = solved_.place(joint);
    // Joints outside x have no column to fill: their angles stay as `start` set them.
    if (place >= 0) last_.jacobian.col(place) = column;
  });
}

StackedCost::StackedCost(int n) {
  set_num_residuals(0);
  mutable_parameter_block_sizes()->push_back(n);
}

bool StackedCost::Evaluate(const double* const* parameters, double* residuals, double** jacobians) const {
  const int n = parameter_block_sizes()[0];
  const bool with_jacobian = jacobians != nullptr && jacobians[0] != nullptr;
  int row = 0;
  for (const std::unique_ptr<ceres::CostFunction>& part : parts_) {
    // Jacobians are row-major with n columns: with n = 4, a part that follows six rows starts at
    // element 24.
    double* part_jacobian = with_jacobian ? jacobians[0] + static_cast<ptrdiff_t>(row) * n : nullptr;
    if (!part->Evaluate(parameters, residuals + row, with_jacobian ? &part_jacobian : nullptr)) return false;
    row += part->num_residuals();
  }
  return true;
}

AngleBlock::AngleBlock(std::vector<int> joints) : joints_(std::move(joints)) {
  // With joints {7, 9}, `place(9)` is 1 and `place(8)` is −1.
  places_.fill(-1);
  for (int i = 0; i < size(); ++i) places_[joints_[i]] = i;
}

JointVector AngleBlock::joint_vector(const double* values) const {
  JointVector q = JointVector::Zero();
  for (int i = 0; i < size(); ++i) q[joints_[i]] = values[i];
  return q;
}

std::vector<ceres::CostFunction*> anatomical_priors(const CalibIkConfig::InnerIk& config,
                                                    const vx_ik::FingerJoints& joints, int n,
                                                    const std::function<int(int)>& place, bool unlock_abd_roll) {
  std::vector<ceres::CostFunction*> priors;
  if (config.w_couple > 0) {
    priors.push_back(new CoupleCost(n, place(joints.middle), place(joints.distal), std::sqrt(config.w_couple)));
  }
  if (unlock_abd_roll) return priors;
  // Without a positive weight of its own, abduction takes the smoothing weight: 0 and 0.04 give a
  // scale of 0.2.
  const double w_abd = config.w_abd > 0 ? config.w_abd : config.w_reg_smooth;
  if (w_abd > 0) priors.push_back(new ScalarPriorCost(n, place(joints.abduction), std::sqrt(w_abd)));
  if (config.w_roll > 0) priors.push_back(new ScalarPriorCost(n, place(joints.roll), std::sqrt(config.w_roll)));
  return priors;
}

}  // namespace vx_calib
