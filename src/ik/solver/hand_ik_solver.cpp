#include "ik/solver/hand_ik_solver.h"

#include <Eigen/Cholesky>
#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "base/clock.h"
#include "base/errors.h"
#include "base/smoothstep.h"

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

/// How far the pull toward zero trusts what a coil tells of its finger, from the coil's error after the last solve:
/// fully when it was met, not at all when it was far, and between them over a few millimetres around `far_mm`, so that
/// an error near it does not switch the pull on and off from one frame to the next.
double coil_trust(double error_mm, double far_mm) {
  constexpr double kRampMm = 4.0;
  return vx::smoothstep((far_mm + kRampMm / 2 - error_mm) / kRampMm);
}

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
  return options;
}

}  // namespace

HandIkSolver::HandIkSolver(HandModel& model, const IkConfig& config)
    : model_(model),
      config_(checked(config)),
      priors_(model, config),
      problem_(problem_options(fk_callback_)),
      options_(solver_options(config.solver.function_tolerance)) {
  options_.callbacks.push_back(&continuation_);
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
                                JointVector& q, const PinchSolveInput* pinch, std::optional<uint64_t> sample_time_ns) {
  if (std::ranges::none_of(valid, std::identity{})) return {};
  if (costs_.pinch != nullptr && pinch == nullptr) fail("ik: pinch residual requires PinchSolveInput");

  release_caught_fingers(valid, q);
  const Sample sample{sample_time_ns, valid};
  const bool new_sample = !sample_time_ns || sample_time_ns != last_sample_.time_ns;
  if (new_sample) coil_noise_.add(targets, valid, sample_time_ns);
  q_buf_ = q;
  fk_callback_.move_to(q);  // Where the last solve left it, unless someone else moved it since.
  costs_.coil->set_targets(targets);
  if (costs_.pinch != nullptr) weigh_pinch(*pinch);
  weigh_coils(valid, pinch != nullptr ? std::clamp(pinch->c_thumb, 0.0, 1.0) : 1.0);
  const CoilInformation information = coils_information();
  if (costs_.reg_zero != nullptr) weigh_zero_pull(information);
  const JointVector ahead = predicted(q, valid, sample_time_ns);
  if (costs_.reg_smooth != nullptr) priors_.refresh(q, ahead, blends_, *costs_.reg_smooth);
  const vx::PerFinger<bool> judged = fingers_to_meet(valid);
  start_from(ahead, judged, information);
  if (costs_.soft_neg != nullptr) weigh_soft_limits();
  const int limit = iteration_limit();
  const bool may_go_on = config_.schedule.err_mm_converged > 0 && std::ranges::any_of(judged, std::identity{});
  continuation_.begin(limit, judged);
  options_.max_num_iterations = may_go_on ? std::max(limit, config_.solver.max_iters_converging) : limit;

  const uint64_t start_ns = vx::monotonic_clock().now_ns();
  ceres::Solve(options_, &problem_, &summary_);
  const uint64_t solve_ns = vx::monotonic_clock().now_ns() - start_ns;

  remember(q, sample);
  q = q_buf_;
  fk_callback_.move_to(q);  // The last point that Ceres evaluated may be a step that it then did not take.
  last_coil_err_mm_ = mean_coil_error_mm(targets, valid);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    last_finger_err_mm_[finger] = valid[finger] ? coil_error_mm(finger, targets) : 1e9;
    caught_[finger] = judged[finger] && last_finger_err_mm_[finger] > config_.schedule.err_mm_mid &&
                      !continuation_.came_nearer(finger) && at_a_limit(finger, q);
  }
  return {.usable = summary_.IsSolutionUsable(),
          .solve_ns = static_cast<uint32_t>(solve_ns),
          .iterations = summary_.num_successful_steps + summary_.num_unsuccessful_steps};
}

bool HandIkSolver::set_finger_disturb(int finger, bool on) {
  if (finger < 0 || finger >= vx::kFingerCount) return false;
  blends_[finger].set_disturbed(on);
  return true;
}

bool HandIkSolver::finger_disturbed(int finger) const {
  return finger >= 0 && finger < vx::kFingerCount && blends_[finger].disturbed();
}

void HandIkSolver::update_disturb_blend(double dt_s) {
  for (DisturbBlend& blend : blends_) blend.advance(dt_s, config_.disturb);
}

void HandIkSolver::set_pinch_enabled(bool on) {
  require_partners(on, config_.pinch);
  config_.pinch.enabled = on;
}

JointVector HandIkSolver::predicted(const JointVector& q, const vx::PerFinger<bool>& valid,
                                    std::optional<uint64_t> time_ns) const {
  // After a pause of the host or of the glove, the last speed says nothing of where the hand went. A frame without a
  // new sample has nothing to look ahead to.
  constexpr double kMaxLookAheadS = 0.1;  // The longest step that the disturbance blends take, too.
  constexpr double kMaxStretch = 2.0;     // This sample at most twice as far from the last as that from the one before.
  const std::optional<uint64_t> last_ns = last_sample_.time_ns;
  const std::optional<uint64_t> before_ns = sample_before_.time_ns;
  if (!time_ns || !last_ns || !before_ns || *time_ns <= *last_ns || *last_ns <= *before_ns) return q;
  const double ahead_s = static_cast<double>(*time_ns - *last_ns) / vx::kNsPerS;
  const double behind_s = static_cast<double>(*last_ns - *before_ns) / vx::kNsPerS;
  if (ahead_s > kMaxLookAheadS || ahead_s > kMaxStretch * behind_s) return q;

  JointVector reference = q;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    // A finger that the coil does not fully hold would run on at its last speed.
    const bool held = valid[finger] && last_sample_.valid[finger] && sample_before_.valid[finger];
    if (!held || blends_[finger].blend() > 0) continue;
    for (const int joint : priors_.joints(finger).all) {
      reference[joint] += (q[joint] - q_before_[joint]) * ahead_s / behind_s;
    }
  }
  return reference.cwiseMax(model_.bounds().lower).cwiseMin(model_.bounds().upper);
}

void HandIkSolver::remember(const JointVector& q, const Sample& sample) {
  // A frame without a new sample only refines the solution of the last one: the speed stays that between the last two
  // samples, and the next sample looks ahead from it.
  if (sample.time_ns && sample.time_ns == last_sample_.time_ns) {
    for (int finger = 0; finger < vx::kFingerCount; ++finger) last_sample_.valid[finger] &= sample.valid[finger];
    return;
  }
  q_before_ = q;
  sample_before_ = std::exchange(last_sample_, sample);
}

void HandIkSolver::start_from(const JointVector& ahead, const vx::PerFinger<bool>& to_meet,
                              const CoilInformation& information) {
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (!to_meet[finger] || !information[finger] || !held_by_coil(*information[finger], zero_pull_weight(finger))) {
      continue;
    }
    for (const int joint : priors_.joints(finger).all) q_buf_[joint] = ahead[joint];
  }
}

bool HandIkSolver::held_by_coil(const FingerMatrix& information, double w) {
  // Weaker than the pull toward zero, a direction is one that the pull decides rather than the coil.
  const auto size = information.rows();
  return Eigen::LLT<FingerMatrix>(information - w * FingerMatrix::Identity(size, size)).info() == Eigen::Success;
}

bool HandIkSolver::any_disturbed() const {
  return std::ranges::any_of(blends_, [](const DisturbBlend& finger) { return finger.blend() > 0; });
}

vx::PerFinger<bool> HandIkSolver::fingers_to_meet(const vx::PerFinger<bool>& valid) const {
  vx::PerFinger<bool> meet{};
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const DisturbBlend& blend = blends_[finger];
    meet[finger] = valid[finger] && blend.blend() <= 0 && blend.released_settled() && !pinched(finger);
  }
  return meet;
}

bool HandIkSolver::at_a_limit(int finger, const JointVector& q) const {
  const JointBounds& bounds = model_.bounds();
  return std::ranges::any_of(priors_.joints(finger).all, [&](int joint) {
    return q[joint] <= bounds.lower[joint] || q[joint] >= bounds.upper[joint];
  });
}

void HandIkSolver::release_caught_fingers(const vx::PerFinger<bool>& valid, JointVector& q) {
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    // Without its coil the solve has nothing to bring it toward, and a start from neutral would only move it there.
    if (!std::exchange(caught_[finger], false) || !valid[finger]) continue;
    for (const int joint : priors_.joints(finger).all) {
      q[joint] = std::clamp(0.0, model_.bounds().lower[joint], model_.bounds().upper[joint]);
      q_before_[joint] = q[joint];  // Nor does it carry a speed.
    }
  }
}

bool HandIkSolver::pinched(int finger) const {
  if (costs_.pinch == nullptr) return false;
  const MultiTipDistanceCost& cost = *costs_.pinch;
  for (int i = 0; i < cost.num_residuals(); ++i) {
    if (cost.partner_weights[i] > 0 && (finger == vx::kThumb || finger == cost.partner_finger(i))) return true;
  }
  return false;
}

void HandIkSolver::ContinuationCheck::begin(int limit, const vx::PerFinger<bool>& judged) {
  limit_ = limit;
  judged_ = judged;
  const auto square_m2 = [](double distance_mm) {
    const double distance_m = distance_mm / vx::kMmPerM;
    return distance_m * distance_m;
  };
  // A coil's own error, err_mm_converged, is its noise and more: a coil as near as that is met, and a coil's noise is
  // taken to be no less than half of it, even where the targets scatter less, as the simulator's exact ones do.
  const double met_mm = solver_.config_.schedule.err_mm_converged;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const double noise_mm = std::max(solver_.coil_noise_.rms_mm(finger), met_mm / 2);
    noise_square_[finger] = square_m2(noise_mm);
    met_square_[finger] = square_m2(std::max(met_mm, noise_mm));
  }
}

ceres::CallbackReturnType HandIkSolver::ContinuationCheck::operator()(const ceres::IterationSummary& summary) {
  if (summary.iteration == 0 || summary.step_is_successful) {
    measure(summary.iteration == 0);
  } else {
    fall_.fill(0);  // A step that Ceres did not take leaves it where it was, no nearer to any coil.
  }
  if (summary.iteration < limit_ || wants_more()) return ceres::SOLVER_CONTINUE;
  return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
}

void HandIkSolver::ContinuationCheck::measure(bool first) {
  // Ceres has just taken the Jacobian at the point that it stands at, and the coil cost kept each coil's offset there.
  const CombinedCoilPoseCost::Jacobian& here = solver_.costs_.coil->last_jacobian();
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (!judged_[finger]) continue;
    const double square = here.offset_square_m2[finger];
    fall_[finger] = first ? std::numeric_limits<double>::infinity() : square_[finger] - square;
    if (first) first_square_[finger] = square;
    square_[finger] = square;
  }
}

bool HandIkSolver::ContinuationCheck::wants_more() const {
  // A coil as near as its noise, or as `err_mm_converged`, is met. A step that brought it nearer by less than what its
  // noise costs may have been chasing the noise, or a coil that the finger cannot reach.
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (judged_[finger] && square_[finger] > met_square_[finger] && fall_[finger] > noise_square_[finger]) return true;
  }
  return false;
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

double HandIkSolver::zero_pull_weight(int finger) const {
  return blends_[finger].mix(config_.weights.w_reg, config_.disturb.w_reg);
}

void HandIkSolver::weigh_zero_pull(const CoilInformation& information) {
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const std::vector<int>& joints = priors_.joints(finger).all;
    const DisturbBlend& blend = blends_[finger];
    const double w = zero_pull_weight(finger);
    // The coil's say counts only where it is trusted and where the last solve met it. Far from it, for example stuck
    // against a limit, and while it is disturbed, the finger is pulled toward zero in every direction; between them,
    // the pull passes from the one to the other as the trust does.
    const double trust = (1 - blend.blend()) * coil_trust(last_finger_err_mm_[finger], config_.schedule.err_mm_small);
    if (trust > 0 && information[finger]) {
      costs_.reg_zero->set_finger(joints, *information[finger], trust, w);
    } else {
      costs_.reg_zero->set_finger_uninformed(joints, w);
    }
  }
}

HandIkSolver::CoilInformation HandIkSolver::coils_information() const {
  CoilInformation information;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) information[finger] = coil_information(finger);
  return information;
}

std::optional<FingerMatrix> HandIkSolver::coil_information(int finger) const {
  // Ceres took the Jacobian where the last solve ended, or one step before it when that step changed the cost too
  // little to go on; only the weights have changed since. A finger that the look-ahead moves on starts elsewhere.
  const CombinedCoilPoseCost::Jacobian& last = costs_.coil->last_jacobian();
  const CoilScales was = last.scales[finger];
  const CoilScales now = costs_.coil->scales(finger);
  if ((now.position > 0 && was.position <= 0) || (now.rotation > 0 && was.rotation <= 0)) return std::nullopt;

  const std::vector<int>& joints = priors_.joints(finger).all;
  const auto size = static_cast<Eigen::Index>(joints.size());
  Eigen::Matrix<double, 6, Eigen::Dynamic, 0, 6, kMaxFingerJoints> rows(6, size);
  for (Eigen::Index i = 0; i < size; ++i) rows.col(i) = last.rows.block<6, 1>(6 * finger, joints[i]);
  rows.topRows<3>() *= now.position > 0 ? now.position / was.position : 0.0;
  rows.bottomRows<3>() *= now.rotation > 0 ? now.rotation / was.rotation : 0.0;
  return FingerMatrix(rows.transpose() * rows);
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
