/*
 * Moves a finger's blends between normal and disturbed by a limited step per call. Each call
 * updates the time disturbed and the latch first, then picks the rate from them, and last derives
 * the release flags from the new blend.
 */
#include "ik/solver/disturb_blend.h"

#include <algorithm>

namespace vx_ik {
namespace {

constexpr double kMaxStepS = 0.1;

double seconds(int milliseconds) { return milliseconds / 1000.0; }

/// A time that is not positive gives way to the default one.
double blend_time_s(const DisturbConfig& config, int DisturbConfig::*time_ms) {
  return seconds(config.*time_ms > 0 ? config.*time_ms : DisturbConfig{}.*time_ms);
}

double ramp(double value, bool upward, double step) { return std::clamp(value + (upward ? step : -step), 0.0, 1.0); }

}  // namespace

void DisturbBlend::advance(double dt_s, const DisturbConfig& config) {
  dt_s = std::clamp(dt_s, 0.0, kMaxStepS);
  const double enter_s = blend_time_s(config, &DisturbConfig::enter_ms);
  const double leave_s = blend_time_s(config, &DisturbConfig::leave_ms);

  // A new disturbance must earn its latch afresh, even if the blend is still falling from a
  // latched one.
  if (disturbed_ && !was_disturbed_) latched_ = false;
  was_disturbed_ = disturbed_;
  disturbed_for_s_ = disturbed_ ? disturbed_for_s_ + dt_s : 0.0;
  if (disturbed_for_s_ >= enter_s) latched_ = true;

  // With 200 ms to enter, a step of 10 ms moves the blend by 0.05.
  const double rate = 1 / (latched_ && !disturbed_ ? leave_s : enter_s);
  blend_ = ramp(blend_, disturbed_, rate * dt_s);
  fist_blend_ = ramp(fist_blend_, disturbed_, dt_s / blend_time_s(config, &DisturbConfig::fist_ms));

  // Reads `released_` before it is updated, so settling comes one call after release.
  released_settled_ = released_ && !disturbed_;
  released_ = !disturbed_ && blend_ <= 0;
  if (released_) latched_ = false;
}

std::optional<double> DisturbBlend::entry_hold_progress(const DisturbConfig& config) const {
  const double hold_s = config.entry_hold_enabled ? seconds(config.entry_hold_ms) : 0.0;
  if (!disturbed_ || hold_s <= 0 || disturbed_for_s_ > hold_s) return std::nullopt;
  return disturbed_for_s_ / hold_s;
}

}  // namespace vx_ik
