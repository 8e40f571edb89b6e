#include "ik/solver/hand_ik_solver.h"

#include <algorithm>
#include <functional>

#include "base/clock.h"
#include "base/errors.h"

namespace vx_ik {
namespace {

using vx::fail;

void require_partners(bool pinch_enabled, const PinchConfig& pinch) {
  if (pinch_enabled && pinch.fingers.empty()) fail("ik: pinch.enabled but fingers empty");
}

const IkConfig& checked(const IkConfig& config) {
  if (config.robust.delta_pos > 0 || config.robust.delta_rot > 0) {
    fail("ik: Huber (delta_pos/rot > 0) not supported; use reuse path with delta<=0");
  }
  require_partners(config.pinch.enabled, config.pinch);
  return config;
}

ceres::Problem::Options problem_options(ceres::EvaluationCallback& callback) {
  ceres::Problem::Options options;
  options.evaluation_callback = &callback;
  return options;
}

/// The factor that turns a residual of weight `normal` into one of weight `wanted`.
double rescale(double normal, double wanted) { return normal > 0 ? residual_scale(wanted / normal) : 0.0; }

double as_factor(bool on) { return on ? 1.0 : 0.0; }

ceres::Solver::Options solver_options(double function_tolerance) {
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.function_tolerance = function_tolerance;
  options.logging_type = ceres::SILENT;
  options.minimizer_progress_to_stdout = false;
  options.initial_trust_region_radius = 0.5;
  options.max_num_line_search_step_size_iterations = 5;
  options.num_threads = 1;
  options.use_inner_iterations = false;
  options.update_state_every_iteration = true;  // For the convergence check.
  return options;
}

}  // namespace

HandIkSolver::HandIkSolver(HandModel& model, const IkConfig& config)
    : model_(model),
      config_(checked(config)),
      priors_(model, config),
      problem_(problem_options(fk_callback_)),
      options_(solver_options(config.solver.function_tolerance)) {
  options_.callbacks.push_back(&convergence_);
  build_problem();
}

template <typename Cost, typename... Args>
Cost* HandIkSolver::add_cost(const Args&... args) {
  auto* cost = new Cost(args...);
  problem_.AddResidualBlock(cost, nullptr, q_buf_.data());
  return cost;
}

void HandIkSolver::build_problem() {
  const Weights& weights = config_.weights;
  const DisturbConfig& disturb = config_.disturb;
  const SoftLimits& limits = config_.soft_limits;

  costs_.coil = add_cost<CombinedCoilPoseCost>(model_, weights.w_pos, weights.w_rot);
  if (!config_.pinch.fingers.empty()) {
    costs_.pinch = add_cost<MultiTipDistanceCost>(model_, config_.pinch.fingers, config_.pinch.w_pinch);
  }
  if (weights.w_reg > 0 || disturb.w_reg > 0) costs_.reg_zero = add_cost<NullSpacePullCost>();
  if (weights.w_reg_smooth > 0 || disturb.w_reg_smooth > 0) {
    costs_.reg_smooth = add_cost<QRegularizationCost>(VX_IK_NQ, priors_.base_weights());
  }
  if ((limits.w_neg > 0 || limits.w_neg_abd > 0) && (limits.enabled || disturb.soft_limits_enabled)) {
    costs_.soft_neg = add_cost<SoftNegAngleCost>(model_, limits.w_neg, limits.w_neg_abd, limits.tau_rad);
  }
  for (int joint = 0; joint < VX_IK_NQ; ++joint) {
    problem_.SetParameterLowerBound(q_buf_.data(), joint, model_.bounds().lower[joint]);
    problem_.SetParameterUpperBound(q_buf_.data(), joint, model_.bounds().upper[joint]);
  }
}

SolveResult HandIkSolver::solve(const vx::PerFinger<vx::Pose>& targets, const vx::PerFinger<bool>& valid,
                                JointVector& q, const PinchSolveInput* pinch) {
  if (std::ranges::none_of(valid, std::identity{})) return {};
  if (costs_.pinch != nullptr && pinch == nullptr) fail("ik: pinch residual requires PinchSolveInput");

  q_buf_ = q;
  costs_.coil->set_targets(targets);
  if (costs_.pinch != nullptr) weigh_pinch(*pinch);
  weigh_coils(valid, pinch != nullptr ? std::clamp(pinch->c_thumb, 0.0, 1.0) : 1.0);
  if (costs_.reg_zero != nullptr) weigh_zero_pull();
  if (costs_.reg_smooth != nullptr) priors_.refresh(q, predicted(q, valid), blends_, *costs_.reg_smooth);
  if (costs_.soft_neg != nullptr) weigh_soft_limits();
  const int limit = iteration_limit();
  const bool go_on = may_go_on();
  convergence_.begin(limit, go_on ? &valid : nullptr, targets);
  options_.max_num_iterations = go_on ? std::max(limit, config_.solver.max_iters_converging) : limit;

  ceres::Solver::Summary summary;
  const uint64_t start_ns = vx::monotonic_clock().now_ns();
  ceres::Solve(options_, &problem_, &summary);
  const uint64_t solve_ns = vx::monotonic_clock().now_ns() - start_ns;

  remember(q, valid);
  q = q_buf_;
  model_.update(q);  // The last point that Ceres evaluated may be a step that it then did not take.
  last_coil_err_mm_ = mean_coil_error_mm(targets, valid);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    last_finger_err_mm_[finger] = valid[finger] ? coil_error_mm(finger, targets) : 1e9;
  }
  return {summary.IsSolutionUsable(), static_cast<uint32_t>(solve_ns)};
}

bool HandIkSolver::set_finger_disturb(int finger, bool on) {
  if (finger < 0 || finger >= vx::kFingerCount) return false;
  blends_[finger].set_disturbed(on);
  return true;
}

void HandIkSolver::update_disturb_blend(double dt_s) {
  dt_s_ = dt_s;
  for (DisturbBlend& blend : blends_) blend.advance(dt_s, config_.disturb);
}

void HandIkSolver::set_pinch_enabled(bool on) {
  require_partners(on, config_.pinch);
  config_.pinch.enabled = on;
}

JointVector HandIkSolver::predicted(const JointVector& q, const vx::PerFinger<bool>& valid) const {
  // After a pause of the host, or frames that brought no solve, the last speed says nothing of where the hand went.
  constexpr double kMaxLookAheadS = 0.1;  // The longest step that the disturbance blends take, too.
  constexpr double kMaxStretch = 2.0;     // This frame at most twice as long as the one before it.
  JointVector reference = q;
  if (!(history_.dt_s > 0 && dt_s_ > 0) || dt_s_ > kMaxLookAheadS || dt_s_ > kMaxStretch * history_.dt_s) {
    return reference;
  }
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    // A finger that the coil does not fully hold would run on at its last speed.
    if (!valid[finger] || !history_.valid[finger] || blends_[finger].blend() > 0) continue;
    for (const int joint : priors_.joints(finger).all) {
      reference[joint] += (q[joint] - history_.q[joint]) * dt_s_ / history_.dt_s;
    }
  }
  return reference.cwiseMax(model_.bounds().lower).cwiseMin(model_.bounds().upper);
}

void HandIkSolver::remember(const JointVector& q, const vx::PerFinger<bool>& valid) {
  for (int finger = 0; finger < vx::kFingerCount; ++finger)
    history_.valid[finger] = valid[finger] && last_valid_[finger];
  history_.q = q;
  history_.dt_s = dt_s_;
  last_valid_ = valid;
}

bool HandIkSolver::may_go_on() const { return config_.schedule.err_mm_converged > 0 && !any_disturbed(); }

bool HandIkSolver::any_disturbed() const {
  return std::ranges::any_of(blends_, [](const DisturbBlend& finger) { return finger.blend() > 0; });
}

void HandIkSolver::ConvergenceCheck::begin(int limit, const vx::PerFinger<bool>* valid,
                                           const vx::PerFinger<vx::Pose>& targets) {
  limit_ = limit;
  valid_ = valid;
  targets_ = &targets;
}

ceres::CallbackReturnType HandIkSolver::ConvergenceCheck::operator()(const ceres::IterationSummary& summary) {
  if (summary.iteration < limit_) return ceres::SOLVER_CONTINUE;
  if (valid_ == nullptr) return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
  // Ceres has written the point that it stands at into the parameter block, but the model may be at a trial step.
  solver_.model_.update(solver_.q_buf_);
  const bool converged = solver_.mean_coil_error_mm(*targets_, *valid_) < solver_.config_.schedule.err_mm_converged;
  return converged ? ceres::SOLVER_TERMINATE_SUCCESSFULLY : ceres::SOLVER_CONTINUE;
}

int HandIkSolver::iteration_limit() const {
  if (any_disturbed() || last_coil_err_mm_ < config_.schedule.err_mm_small) return config_.solver.max_iters_small_err;
  if (last_coil_err_mm_ < config_.schedule.err_mm_mid) return config_.solver.max_iters_mid_err;
  return config_.solver.max_iters_default;
}

void HandIkSolver::weigh_pinch(const PinchSolveInput& pinch) {
  MultiTipDistanceCost& cost = *costs_.pinch;
  if (pinch.d_target.size() != cost.d_target.size() || pinch.partner_weights.size() != cost.d_target.size()) {
    fail("ik: pinch vector size mismatch");
  }
  cost.sqrt_w = residual_scale(pinch.w_eff > 0 ? pinch.w_eff : config_.pinch.w_pinch);
  for (int i = 0; i < cost.num_residuals(); ++i) {
    const DisturbBlend& more_disturbed =
        std::ranges::max(blends_[vx::kThumb], blends_[cost.partner_finger(i)], {}, &DisturbBlend::blend);
    const double on = more_disturbed.mix(as_factor(config_.pinch.enabled), as_factor(config_.disturb.pinch_enabled));
    cost.d_target[i] = pinch.d_target[i];
    cost.partner_weights[i] = on * pinch.partner_weights[i];
  }
}

void HandIkSolver::weigh_coils(const vx::PerFinger<bool>& valid, double thumb_factor) {
  const Weights& normal = config_.weights;
  const DisturbConfig& disturb = config_.disturb;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const DisturbBlend& blend = blends_[finger];
    // A disturbed position is wrong from the first frame on, so during the hold its weight does not wait for the blend.
    const double w_pos = blend.entry_hold_progress(disturb) ? disturb.w_pos : blend.mix(normal.w_pos, disturb.w_pos);
    costs_.coil->pos_scale[finger] = rescale(normal.w_pos, w_pos);
    costs_.coil->rot_scale[finger] = rescale(normal.w_rot, blend.mix(normal.w_rot, disturb.w_rot));
    costs_.coil->finger_on[finger] = as_factor(valid[finger]);
  }
  costs_.coil->finger_on[vx::kThumb] *= thumb_factor;
}

void HandIkSolver::weigh_zero_pull() {
  // The coils' information at the start of the solve, as this frame weighs them.
  model_.update(q_buf_);
  const double* parameters = q_buf_.data();
  double* jacobians = coil_jacobian_.data();
  costs_.coil->Evaluate(&parameters, coil_residuals_.data(), &jacobians);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const std::vector<int>& joints = priors_.joints(finger).all;
    Eigen::MatrixXd rows(6, static_cast<Eigen::Index>(joints.size()));
    for (size_t i = 0; i < joints.size(); ++i) rows.col(i) = coil_jacobian_.block<6, 1>(6 * finger, joints[i]);
    // The coil's say counts only where it is trusted and where the last solve met it. Far from it, for example stuck
    // against a limit, and while it is disturbed, the finger is pulled toward zero in every direction.
    const DisturbBlend& blend = blends_[finger];
    const double trust = last_finger_err_mm_[finger] < config_.schedule.err_mm_small ? 1 - blend.blend() : 0.0;
    costs_.reg_zero->set_finger(joints, trust * rows.transpose() * rows,
                                blend.mix(config_.weights.w_reg, config_.disturb.w_reg));
  }
}

void HandIkSolver::weigh_soft_limits() {
  const double normal = as_factor(config_.soft_limits.enabled);
  const double disturbed = as_factor(config_.disturb.soft_limits_enabled);
  std::ranges::transform(SoftNegAngleCost::kRowFingers, costs_.soft_neg->row_scale.begin(),
                         [&](int finger) { return blends_[finger].mix(normal, disturbed); });
}

double HandIkSolver::mean_coil_error_mm(const vx::PerFinger<vx::Pose>& targets,
                                        const vx::PerFinger<bool>& valid) const {
  double sum_mm = 0;
  int count = 0;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (!valid[finger] || !blends_[finger].released_settled()) continue;
    sum_mm += coil_error_mm(finger, targets);
    ++count;
  }
  return count > 0 ? sum_mm / count : 0.0;
}

double HandIkSolver::coil_error_mm(int finger, const vx::PerFinger<vx::Pose>& targets) const {
  return (model_.coil_position(finger) - targets[finger].position).norm() * vx::kMmPerM;
}

}  // namespace vx_ik
