/*
 * Turns the gaps between the thumb's tip and the partner fingertips into one pinch command per
 * frame. The model overload of `update` measures the gaps and hands them to the distance overload,
 * which picks a winner, clears the last command and fills in the new one. `input_` is both the
 * result and the memory between frames: the next choice starts from its winner, and the thumb's
 * factor moves on from its last value. Callers get a reference to it, so the next update
 * overwrites what they hold.
 */
#include "ik/solver/pinch_controller.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "base/smoothstep.h"
#include "ik/solver/coil_residual.h"

namespace vx_ik {
namespace {

using vx::fail;
using vx::smoothstep;

/// A partner whose ramp weight is no more than this is out of reach.
constexpr double kMinWeight = 1e-4;

// Runs in the initializer list ahead of the members built from the same settings. The negated
// comparisons also reject NaN, which a plain `< 0` would let through.
const PinchConfig& checked(const PinchConfig& settings) {
  if (settings.fingers.empty()) fail("PinchController: fingers empty");
  if (!(settings.d_contact_m >= 0)) fail("PinchController: d_contact_m must be >= 0");
  if (!(settings.alpha_max > 0 && settings.alpha_max <= 1)) fail("PinchController: alpha_max must be in (0, 1]");
  if (!(settings.refine_gain >= 0)) fail("PinchController: refine_gain must be >= 0");
  // `command` divides by the difference of these two, but only with a positive gain.
  if (settings.refine_gain > 0 && !(settings.d_refine_m > settings.d_contact_m)) {
    fail("PinchController: d_refine_m must be > d_contact_m when refine_gain > 0");
  }
  return settings;
}

// Keeps the order of the settings, so a partner's number is its place in that list and not a
// finger index.
std::vector<int> finger_indices(const std::vector<std::string>& names) {
  std::vector<int> fingers(names.size());
  std::ranges::transform(names, fingers.begin(), pinch_finger_index);
  return fingers;
}

}  // namespace

int pinch_finger_index(std::string_view name) {
  const auto* found = std::ranges::find(vx::kFingerNames, name);
  if (found == vx::kFingerNames.end()) fail("unknown finger {}", name);
  return static_cast<int>(found - vx::kFingerNames.begin());
}

// The smallest span allowed, 0.1 mm, bounds `inv_span_` at 10000 per metre.
PinchRamp::PinchRamp(double d_far_m, double d_near_m) : d_far_m_(d_far_m), inv_span_(1 / (d_far_m - d_near_m)) {
  if (!(d_far_m > 0)) fail("pinch: d_far_m must be > 0");
  if (!(d_near_m >= 0 && d_near_m < d_far_m)) fail("pinch: d_near_m must be >=0 and < d_far_m");
  if (!(d_far_m - d_near_m >= 1e-4)) fail("pinch: d_far_m - d_near_m must be >= 1e-4");
}

// With far at 40 mm and near at 20 mm, a distance of 30 mm gives the step an argument of 0.5.
double PinchRamp::weight(double distance) const {
  return std::isfinite(distance) && distance >= 0 ? smoothstep((d_far_m_ - distance) * inv_span_) : 0.0;
}

PinchController::PinchController(const PinchConfig& settings)
    : settings_(checked(settings)),
      partner_fingers_(finger_indices(settings.fingers)),
      ramp_(settings.d_far_m, settings.d_near_m) {
  // Sized once here; `update` only refills them, so a frame allocates nothing.
  input_.d_target.resize(partner_fingers_.size());
  input_.partner_weights.resize(partner_fingers_.size());
}

CoilTips coil_tips(const HandModel& model, const vx::PerFinger<vx::Pose>& targets, const vx::PerFinger<bool>& valid) {
  CoilTips tips;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (!valid[finger]) continue;
    // Both frames sit on the last bone, so the tip is where it is in the coil's frame at any pose.
    const vx::RigidTransform coil_from_world = model.frame_pose(model.coil_frame(finger)).inverse();
    const vx::RigidTransform world_from_measured_coil = coil_target(targets[finger]);
    // Read from the right: the model's tip goes into the coil's frame, then out to the world by
    // the measured coil. The model's own pose cancels out.
    tips[finger] = world_from_measured_coil * coil_from_world * model.tip_position(finger);
  }
  return tips;
}

const PinchSolveInput& PinchController::update(HandModel& model, const JointAngles& q, bool model_current,
                                               const CoilTips& tips_by_coil) {
  if (!model_current) model.update(q);
  const Eigen::Vector3d thumb_tip = model.tip_position(vx::kThumb);
  // Fingers that are not partners keep distance 0, which would read as touching, so look distances
  // up through `partner_fingers_` only.
  vx::PerFinger<double> distances{};
  vx::PerFinger<std::optional<double>> coil_distances{};
  for (const int finger : partner_fingers_) {
    distances[finger] = (thumb_tip - model.tip_position(finger)).norm();
    if (tips_by_coil[vx::kThumb] && tips_by_coil[finger])
      coil_distances[finger] = (*tips_by_coil[vx::kThumb] - *tips_by_coil[finger]).norm();
  }
  return update(distances, coil_distances);
}

const PinchSolveInput& PinchController::update(const vx::PerFinger<double>& thumb_distances,
                                               const vx::PerFinger<std::optional<double>>& coil_distances) {
  // Saved before the choice overwrites it, because `coil_parting` needs to see whether the winner
  // changed.
  const std::optional<int> last_winner = input_.winner;
  input_.winner = choose_winner(thumb_distances);
  std::ranges::fill(input_.d_target, 0.0);
  std::ranges::fill(input_.partner_weights, 0.0);
  input_.d0 = input_.d_cmd = input_.W = input_.a = input_.w_eff = 0;
  if (input_.winner) {
    const int finger = partner_fingers_[*input_.winner];
    const double distance = thumb_distances[finger];
    const std::optional<double> parting = coil_parting(last_winner, coil_distances[finger]);
    // With the tips solved 5 mm apart and the coils 18 mm wider than at their nearest, the
    // strength is judged at 18 mm. Without a parting the solved distance stands alone.
    command(*input_.winner, distance, std::max(distance, parting.value_or(0.0)));
  } else {
    nearest_coil_distance_.reset();
  }

  const double thumb_target = input_.winner ? settings_.c_thumb_min : 1.0;
  // Moves a fixed share of the remaining way each frame, also without a winner, so the thumb
  // recovers gradually. With a share of 0.2 and a minimum of 0.5, the factor goes 1, 0.9, 0.82.
  input_.c_thumb += (thumb_target - input_.c_thumb) * settings_.alpha_thumb;
  return input_;
}

// The nearest partner within reach. While the last winner is within reach, only one that is nearer by the margin wins.
std::optional<int> PinchController::choose_winner(const vx::PerFinger<double>& thumb_distances) const {
  const auto distance = [&](int partner) { return thumb_distances[partner_fingers_[partner]]; };
  const auto within_reach = [&](int partner) { return ramp_.weight(distance(partner)) > kMinWeight; };

  const std::optional<int> holder = input_.winner && within_reach(*input_.winner) ? input_.winner : std::nullopt;
  // Stops two fingers at similar distances from swapping the win every frame, where each swap
  // would forget the nearest coil gap. With a margin of 3 mm, a holder at 20 mm loses to one at 16
  // mm but not to one at 18 mm.
  const double margin = holder ? settings_.d_wta_margin_m : 0.0;
  std::optional<int> best = holder;
  for (int partner = 0; partner < std::ssize(partner_fingers_); ++partner) {
    if (partner == holder || !within_reach(partner)) continue;
    if (!best || distance(partner) < distance(*best) - margin) best = partner;
  }
  return best;
}

std::optional<double> PinchController::coil_parting(std::optional<int> last_winner,
                                                    std::optional<double> coil_distance) {
  // Comes before the return for a lost coil, or a new winner could inherit the gap of the old
  // pair.
  if (input_.winner != last_winner) nearest_coil_distance_.reset();
  // A coil lost for a while shows nothing of the pair then, but the gap that they showed at their nearest still holds.
  if (!coil_distance) return std::nullopt;
  // Lowering the minimum first keeps the parting from going negative. Coil gaps of 12, 10 and 15
  // mm give partings of 0, 0 and 5 mm.
  nearest_coil_distance_ = std::min(nearest_coil_distance_.value_or(*coil_distance), *coil_distance);
  return *coil_distance - *nearest_coil_distance_;
}

void PinchController::command(int winner, double distance, double judged_distance) {
  const double d_contact = settings_.d_contact_m;
  input_.d0 = distance;
  input_.W = input_.partner_weights[winner] = ramp_.weight(judged_distance);
  input_.a = settings_.alpha_max * input_.W;
  // Only the part beyond contact shrinks: at 12 mm with contact at 2 mm and a share of 0.25, the
  // command is 2 + 0.75·10 = 9.5 mm. Tips already nearer than contact are given the contact
  // distance.
  input_.d_cmd = input_.d_target[winner] = d_contact + (1 - input_.a) * std::max(distance - d_contact, 0.0);

  input_.w_eff = settings_.w_pinch;
  if (settings_.refine_gain > 0) {
    // The step's argument is 0 at `d_refine_m` and 1 at contact, where the weight reaches
    // `w_pinch`·(1 + gain).
    const double nearness = smoothstep((settings_.d_refine_m - judged_distance) / (settings_.d_refine_m - d_contact));
    input_.w_eff *= 1 + settings_.refine_gain * nearness;
  }
}

}  // namespace vx_ik
