/*
 * Evaluates three Ceres costs of the hand: coil poses, gaps between the thumb tip and its
 * partners, and negative joint angles. The first two take their geometry from the shared model,
 * which must already stand at the evaluated point; the third reads the joint vector itself. Each
 * starts from a zeroed Jacobian when one is wanted, so rows and columns that it skips stay zero.
 * The coil cost also keeps a copy of its Jacobian for use after the evaluation.
 */
#include "ik/solver/costs.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "ik/solver/cost_jacobian.h"
#include "ik/solver/pinch_controller.h"

namespace vx_ik {
namespace {

using Eigen::Vector3d;
using vx::fail;

/// Nearer than this, two tips have no direction between them.
constexpr double kMinTipDistanceM = 1e-9;

/// log(1 + eˣ), without overflow.
double softplus(double x) { return std::max(x, 0.0) + std::log1p(std::exp(-std::abs(x))); }

/// The derivative of `softplus`.
double sigmoid(double x) { return x >= 0 ? 1 / (1 + std::exp(-x)) : std::exp(x) / (1 + std::exp(x)); }

/// Adds the derivative of direction·(the finger's tip) to a row of a Jacobian.
void add_tip_gradient(const HandModel& model, int finger, const Vector3d& direction, JacobianMap::RowXpr row) {
  // Entries are added, not assigned, so a joint that moves both tips receives both contributions.
  const Vector3d tip = model.tip_position(finger);
  for_each_joint_moving(model.tree(), model.tip_frame(finger), [&](int joint) {
    row[joint] += direction.dot(model.kinematics().jacobian_column(joint, tip).head<3>());
  });
}

}  // namespace

CombinedCoilPoseCost::CombinedCoilPoseCost(const HandModel& model, double w_pos, double w_rot)
    : model_(model), scales_{residual_scale(w_pos), residual_scale(w_rot)} {}

void CombinedCoilPoseCost::set_targets(const vx::PerFinger<vx::Pose>& targets) {
  std::ranges::transform(targets, targets_.begin(), coil_target);
}

// Factors multiply as square roots: a weight of 4 gives 2, and a `pos_scale` of 0.5 makes that 1,
// a weight of 1. Any factor of 0 switches the rows off.
CoilScales CombinedCoilPoseCost::scales(int finger) const {
  return {scales_.position * finger_on[finger] * pos_scale[finger],
          scales_.rotation * finger_on[finger] * rot_scale[finger]};
}

bool CombinedCoilPoseCost::Evaluate(const double* const*, double* residuals, double** jacobians) const {
  auto jacobian = zeroed_jacobian(*this, jacobians);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const CoilResidual coil(model_.tree(), model_.kinematics(), model_.coil_frame(finger), targets_[finger],
                            scales(finger));
    const int first_row = 6 * finger;
    CoilResidual::Vector::Map(residuals + first_row) = coil.value();
    // An evaluation for residuals alone must leave the stored Jacobian, scales and offsets
    // untouched, so that they keep describing one and the same point.
    if (!jacobian) continue;
    coil.for_each_column([&](int joint, const auto& column) { jacobian->block<6, 1>(first_row, joint) = column; });
    last_jacobian_.scales[finger] = scales(finger);
    last_jacobian_.offset_square_m2[finger] = (coil.position() - targets_[finger].translation).squaredNorm();
  }
  if (jacobian) last_jacobian_.rows = *jacobian;
  return true;
}

// The targets and partner weights start at zero, so no partner has an effect until the solver
// fills them in.
MultiTipDistanceCost::MultiTipDistanceCost(const HandModel& model, const std::vector<std::string>& partners,
                                           double w_pinch)
    : d_target(partners.size()), partner_weights(partners.size()), sqrt_w(residual_scale(w_pinch)), model_(model) {
  if (partners.empty()) fail("MultiTipDistanceCost: partners empty");
  for (const std::string& name : partners) {
    partner_fingers_.push_back(pinch_finger_index(name));
    if (partner_fingers_.back() == vx::kThumb) fail("MultiTipDistanceCost: partner cannot be thumb");
  }
  // The number of partners is known only at run time, so the sizes must be declared here, before
  // the cost joins a problem.
  set_num_residuals(static_cast<int>(partners.size()));
  mutable_parameter_block_sizes()->push_back(VX_IK_NQ);
}

bool MultiTipDistanceCost::Evaluate(const double* const*, double* residuals, double** jacobians) const {
  auto jacobian = zeroed_jacobian(*this, jacobians);
  for (int i = 0; i < num_residuals(); ++i) {
    residuals[i] = 0;
    if (partner_weights[i] == 0) continue;
    const Vector3d gap = model_.tip_position(vx::kThumb) - model_.tip_position(partner_fingers_[i]);
    const double distance = gap.norm();
    // Written as a negation so that a NaN distance or target also leaves the row at zero. The
    // lower bound keeps the division by the distance below from blowing up.
    if (!(distance > d_target[i] && distance >= kMinTipDistanceM)) continue;

    const double scale = sqrt_w * partner_weights[i];
    // With `sqrt_w` 10, partner weight 0.5, tips 30 mm apart and a target of 20 mm, this is 5 ·
    // 0.01 = 0.05.
    residuals[i] = scale * (distance - d_target[i]);
    if (!jacobian) continue;
    // The unit vector from partner to thumb, times the scale. The partner's tip enters the gap
    // negatively, hence the opposite sign for its gradient.
    const Vector3d direction = scale / distance * gap;
    add_tip_gradient(model_, vx::kThumb, direction, jacobian->row(i));
    add_tip_gradient(model_, partner_fingers_[i], -direction, jacobian->row(i));
  }
  return true;
}

SoftNegAngleCost::SoftNegAngleCost(const HandModel& model, double w_neg, double w_neg_abd, double tau_rad)
    : tau_(tau_rad) {
  if (!std::isfinite(w_neg) || w_neg < 0) fail("SoftNegAngleCost: w_neg must be >= 0");
  if (!std::isfinite(w_neg_abd) || w_neg_abd < 0) fail("SoftNegAngleCost: w_neg_abd must be >= 0");
  if (w_neg == 0 && w_neg_abd == 0) fail("SoftNegAngleCost: need w_neg or w_neg_abd > 0");
  if (!std::isfinite(tau_rad) || tau_rad <= 0) fail("SoftNegAngleCost: tau_rad must be > 0");

  for (int row = 0; row < num_residuals(); ++row) {
    const bool distal = row < vx::kFingerCount;
    row_weight_[row] = residual_scale(distal ? w_neg : w_neg_abd);
    // Looked up by name once, so that evaluations only index the joint vector.
    q_index_[row] =
        joint_q_index(model.tree(), finger_part_name(kRowFingers[row], distal ? "distal_joint" : "abduction_joint"));
  }
}

bool SoftNegAngleCost::Evaluate(const double* const* parameters, double* residuals, double** jacobians) const {
  auto jacobian = zeroed_jacobian(*this, jacobians);
  for (int row = 0; row < num_residuals(); ++row) {
    const double x = -parameters[0][q_index_[row]] / tau_;
    const double scale = row_scale[row] * row_weight_[row];
    // The hinge is soft around zero: an angle of 0 still costs 0.69·τ, one of 3τ about 0.05·τ, and
    // one of −3τ about 3.05·τ, before scaling.
    residuals[row] = scale * tau_ * softplus(x);
    // The τ in front cancels the 1/τ inside x, which leaves only the sign and the sigmoid.
    if (jacobian) (*jacobian)(row, q_index_[row]) = -scale * sigmoid(x);
  }
  return true;
}

}  // namespace vx_ik
