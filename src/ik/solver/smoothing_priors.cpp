/*
 * Rebuilds the smoothing term before a solve from the last angles, the expected ones and the
 * fingers' disturbance blends. It first resets the term to the reference and the base weights,
 * then folds fist and curl priors into it one joint at a time. A finger in its entry hold gets a
 * plain pull toward its present angles instead. The term stores residual scales while the priors
 * are given as quadratic weights, so the code squares the one and converts the sum back.
 */
#include "ik/solver/smoothing_priors.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ik/solver/coil_residual.h"

namespace vx_ik {
namespace {

/// Adds weight·(q − target)² to the joint's term, up to a constant.
void merge_prior(RegularizationCost& smoothing, int joint, double weight, double target) {
  // The stored value is a residual scale, so its square is the quadratic weight. With scale 2,
  // reference 0.1, a new weight of 12 and target 0.5, the total is 4 + 12 = 16 and the reference
  // becomes (0.4 + 6) / 16 = 0.4.
  const double present = smoothing.weights[joint] * smoothing.weights[joint];
  const double total = present + weight;
  // When both weights are zero there is no mean to take; the division is skipped and the reference
  // stays.
  if (total > 0) smoothing.q_ref[joint] = (present * smoothing.q_ref[joint] + weight * target) / total;
  smoothing.weights[joint] = residual_scale(total);
}

/// Empty when no fist pose acts on the finger.
std::optional<FistPose> blended_fist_pose(const FistPose& normal, const FistPose& disturbed, double blend) {
  if (!disturbed.enabled || blend <= 0) return normal.enabled ? std::optional(normal) : std::nullopt;
  // Linear in the blend: a start angle of 1.0 normally and 0.6 when disturbed gives 0.9 at blend
  // 0.25.
  const auto mix = [&](double FistPose::*value) { return (1 - blend) * normal.*value + blend * disturbed.*value; };
  return FistPose{.enabled = true,
                  .flex_start_rad = mix(&FistPose::flex_start_rad),
                  .flex_full_rad = mix(&FistPose::flex_full_rad),
                  .w_abd = mix(&FistPose::w_abd),
                  .w_roll = mix(&FistPose::w_roll),
                  .w_flex = mix(&FistPose::w_flex)};
}

}  // namespace

Eigen::VectorXd joint_flexibility_weights(const HandModel& model, const JointFlexibility& flexibility, double w) {
  Eigen::VectorXd weights = Eigen::VectorXd::Constant(model.tree().nq(), residual_scale(w));
  if (!flexibility.enabled || flexibility.alpha.empty()) return weights;

  double alpha_sum = 0;
  for (const auto& [name, alpha] : flexibility.alpha) alpha_sum += alpha;
  // Without a configured K the mean alpha times w is used, so that a joint of average alpha keeps
  // about weight w. For alphas 1 and 3, w = 10 and eps = 0, k is 20 and the weights are 20 and
  // 6.67. Joints not in the table keep w. The early return above rules out a division by zero
  // entries.
  const double k = flexibility.K.value_or(alpha_sum / static_cast<double>(flexibility.alpha.size()) * w);
  for (const auto& [name, alpha] : flexibility.alpha) {
    weights[joint_q_index(model.tree(), name)] = residual_scale(k / (flexibility.eps + alpha));
  }
  return weights;
}

SmoothingPriors::SmoothingPriors(const HandModel& model, const IkConfig& config)
    : fist_pose_(config.fist_pose),
      disturb_(config.disturb),
      base_weights_(joint_flexibility_weights(model, config.joint_flexibility, config.weights.w_reg_smooth)),
      q_upper_(model.bounds().upper) {
  for (int finger = 0; finger < vx::kFingerCount; ++finger) joints_[finger] = find_finger_joints(model.tree(), finger);
}

void SmoothingPriors::refresh(const JointVector& q, const JointVector& reference,
                              const vx::PerFinger<DisturbBlend>& blends, RegularizationCost& smoothing) const {
  // Both vectors are overwritten before anything is merged, because merge_prior adds to what it
  // finds; otherwise priors would pile up from one solve to the next.
  smoothing.q_ref = reference;
  smoothing.weights = base_weights_;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (const auto progress = blends[finger].entry_hold_progress(disturb_)) {
      hold_finger(joints_[finger], *progress, q, smoothing);
    } else if (finger != vx::kThumb) {
      add_fist_pose(joints_[finger], blends[finger], q, smoothing);
      add_curl(joints_[finger], blends[finger], q, smoothing);
    }
  }
}

void SmoothingPriors::add_fist_pose(const FingerJoints& joints, const DisturbBlend& blend, const JointVector& q,
                                    RegularizationCost& smoothing) const {
  const std::optional<FistPose> fist = blended_fist_pose(fist_pose_, disturb_.fist_pose, blend.fist_blend());
  const double flexion = q[joints.proximal];
  // The second test also keeps the divisor below positive.
  if (!fist || fist->flex_full_rad <= fist->flex_start_rad || flexion <= fist->flex_start_rad) return;

  // From a start of 0.5 to full at 1.5, a flexion of 1.0 gives closed 0.5 and strength 0.25.
  // Squaring lets the prior set in gently, and the cap holds it constant beyond the full angle.
  const double closed = std::min((flexion - fist->flex_start_rad) / (fist->flex_full_rad - fist->flex_start_rad), 1.0);
  const double strength = closed * closed;
  merge_prior(smoothing, joints.roll, fist->w_roll * strength, 0);
  merge_prior(smoothing, joints.abduction, fist->w_abd * strength, 0);
  if (fist->w_flex > 0) merge_prior(smoothing, joints.proximal, fist->w_flex * strength, q_upper_[joints.proximal]);
}

void SmoothingPriors::add_curl(const FingerJoints& joints, const DisturbBlend& blend, const JointVector& q,
                               RegularizationCost& smoothing) const {
  const CurlConfig& curl = disturb_.curl;
  if (!curl.enabled || curl.w <= 0 || blend.blend() <= 0) return;

  // A negative step would give std::clamp a lower bound above its upper one, which is undefined.
  const double step = std::max(blend.latched() ? curl.step_rad : curl.step_enter_rad, 0.0);
  const auto follow = [&](int joint, double ratio) {
    // The target moves from the present angle toward the ratio by at most one step. With the
    // proximal joint at 1.0, ratio 0.8, this joint at 0.3 and step 0.1, the target is 0.4, not
    // 0.8.
    const double target = q[joint] + std::clamp(ratio * q[joints.proximal] - q[joint], -step, step);
    merge_prior(smoothing, joint, blend.blend() * curl.w, target);
  };
  follow(joints.middle, curl.pip_over_mcp);
  follow(joints.distal, curl.dip_over_mcp);
}

void SmoothingPriors::hold_finger(const FingerJoints& joints, double progress, const JointVector& q,
                                  RegularizationCost& smoothing) const {
  const double scale = residual_scale(std::lerp(disturb_.entry_hold_w0, disturb_.entry_hold_w1, progress));
  for (const int joint : joints.all) {
    // Assigned, not merged: the base weight and the reference set by refresh no longer count for
    // this joint.
    smoothing.weights[joint] = scale;
    smoothing.q_ref[joint] = q[joint];
  }
}

}  // namespace vx_ik
