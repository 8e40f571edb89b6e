/*
 * Turns a history of attitudes into a smooth position while the field is disturbed. Clean frames
 * keep the history filled and pin the blend to the measured position, so the first predicted move
 * starts from there. Disturbed frames advance the blend and periodically replace its target.
 */
#include "magsensor/orientation/finger_prediction.h"

#include <algorithm>

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

constexpr int kRunIntervalFrames = 10;
constexpr int kBlendFrames = 10;

/// A finger that has turned less than this since the last run keeps its target, so that noise does not move it.
constexpr double kMinTurnDeg = 0.2;

static_assert(kRunIntervalFrames >= kHistoryLength, "the history is full by the first run");

}  // namespace

Eigen::Vector3d MlpFingerState::Blend::position_mm() const {
  return from_mm + (to_mm - from_mm) * (static_cast<double>(step) / kBlendFrames);
}

void MlpFingerState::follow(const Eigen::Quaterniond& attitude, const Eigen::Vector3d& measured_mm) {
  remember(attitude);
  last_attitude_ = history_.back();
  blend_ = Blend{measured_mm, measured_mm};
  out_pos_mm_ = measured_mm;
}

std::optional<Eigen::Vector3d> MlpFingerState::predict(const Eigen::Quaterniond& attitude, bool held,
                                                       PositionModel& model) {
  remember(attitude);
  // Advanced before a possible run, so the old blend reaches step 10 and its target just as the
  // new one starts there at step 0. The output does not jump.
  if (blend_) blend_->step = std::min(blend_->step + 1, kBlendFrames);
  if (++frames_since_run_ >= kRunIntervalFrames) {
    frames_since_run_ = 0;
    renew_target(held, model);
    last_attitude_ = history_.back();
  }
  if (blend_ && blend_->position_mm().allFinite()) out_pos_mm_ = blend_->position_mm();
  return out_pos_mm_;
}

void MlpFingerState::remember(const Eigen::Quaterniond& attitude) {
  std::shift_left(history_.begin(), history_.end(), 1);
  history_.back() = vx::normalized_or_identity(attitude);
}

void MlpFingerState::renew_target(bool held, PositionModel& model) {
  const bool hardly_turned = blend_ && vx::quat_angle_deg(history_.back(), last_attitude_) < kMinTurnDeg;
  if (held || hardly_turned) {
    // Starts and ends the new blend at the old target, which makes the output rest there.
    if (blend_) move_on_to(blend_->to_mm);
  } else if (const std::optional<Eigen::Vector3d> target_mm = model.run(history_)) {
    // When the model fails, the finished blend stays and the output keeps its last target.
    move_on_to(*target_mm);
  }
}

void MlpFingerState::move_on_to(const Eigen::Vector3d& target_mm) {
  // Without an earlier blend there is no position to start from, so the output goes straight to
  // the target.
  blend_ = Blend{.from_mm = blend_ ? blend_->to_mm : target_mm, .to_mm = target_mm};
}

}  // namespace velmora_magsensor
