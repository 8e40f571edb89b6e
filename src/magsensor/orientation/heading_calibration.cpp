/*
 * Collects heading errors from good frames and turns the filter by a limited step derived from
 * their median. Opening a frame clears the per-frame results and drops a partial window when the
 * interference state flips. Each full window is evaluated once; the first uses the wide limits and
 * the later ones the drift limits, unless the first alignment was skipped.
 */
#include "magsensor/orientation/heading_calibration.h"

#include <algorithm>

#include "base/median.h"

namespace velmora_magsensor {
namespace {

bool fit_is_clean(const HeadingSampleContext& sample) {
  constexpr double kDefaultThreshold = 0.05;
  constexpr double kMinThreshold = 1e-9;
  const double threshold = std::isfinite(sample.error_threshold) ? sample.error_threshold : kDefaultThreshold;
  // Asks for half the disturbance threshold: with the default of 0.05, a residual has to be below
  // 0.025.
  return std::isfinite(sample.error) && threshold > kMinThreshold && sample.error < threshold / 2;
}

bool hand_is_slow(const ChannelRates& rates) {
  constexpr double kMaxRateDps = 40.0;
  return std::max(rates.rx.dps().norm(), rates.tx.dps().norm()) <= kMaxRateDps;
}

/// A gross error is removed at once. A moderate one may as well be the calibration's own, and is only nudged.
double first_alignment_step_deg(double error_deg) {
  constexpr double kDeadBandDeg = 1.5;
  constexpr double kGrossErrorDeg = 15.0;
  constexpr double kMaxNudgeDeg = 2.0;
  constexpr double kMaxStepDeg = 90.0;
  if (std::abs(error_deg) < kDeadBandDeg) return 0.0;
  const double limit_deg = std::abs(error_deg) < kGrossErrorDeg ? kMaxNudgeDeg : kMaxStepDeg;
  // An error of 1° gives no step, 10° gives 2°, 40° is removed whole, and 120° is cut to 90°.
  return std::clamp(error_deg, -limit_deg, limit_deg);
}

double drift_step_deg(double error_deg) {
  constexpr double kStepDeg = 3.0;
  // An error of 2° is left alone, while −8° gives a step of −3°.
  return std::abs(error_deg) < kStepDeg ? 0.0 : std::copysign(kStepDeg, error_deg);
}

}  // namespace

void HeadingCalibration::begin_frame(bool interfered) {
  // Only the total carries over. The change is worked out from the old `interfered` before the
  // assignment replaces it.
  result_ = {.total_deg = result_.total_deg,
             .interfered = interfered,
             .interference_changed = interfered != result_.interfered};
  if (result_.interference_changed) count_ = 0;
}

void HeadingCalibration::calibrate(const HeadingSampleContext& sample, OrientationFilterBank& bank, int channel,
                                   const ChannelLog& log) {
  if (!field_settled() || !sample.magnetic || !fit_is_clean(sample) || !hand_is_slow(sample.rates)) return;
  const std::optional<ImuPair> imus = bank.quat6D(channel);
  if (!imus || !bank.alignment(channel).isValid()) return;

  const double error_deg = relative_heading_deg(*imus, *sample.magnetic, bank.alignment(channel));
  if (!std::isfinite(error_deg)) return;
  errors_deg_[count_++] = error_deg;
  if (count_ < kWindow) return;
  // Emptied before the step, so windows never overlap and each error counts in one median only.
  count_ = 0;
  auto_heading_step(vx::median_of<double>(errors_deg_), bank, channel, log);
}

void HeadingCalibration::auto_heading_step(double error_deg, OrientationFilterBank& bank, int channel,
                                           const ChannelLog& log) {
  const double step_deg = pending_ ? first_alignment_step_deg(error_deg) : drift_step_deg(error_deg);
  if (pending_) anchored_ = true;
  // The first window ends the first alignment even when its error falls in the dead band or the
  // filter cannot be turned.
  pending_ = false;
  result_.updated = true;
  if (step_deg == 0.0 || !bank.apply_heading_offset_deg(channel, step_deg)) return;

  result_.step_deg = step_deg;
  // This sum is not wrapped and holds only the steps made here, whereas the bank's sum, logged
  // below, is wrapped and counts every turn applied through it.
  result_.total_deg += step_deg;
  // The heading is always drawn onto the magnetic one itself, never onto an offset from it: hence no bias.
  log.write(Repeat::kNextFrame, "自动磁航向校准已应用：Δyaw={:.2f}° | 累计={:.1f}° | bias=0.0°{} | 方案A·{}帧中位数",
            step_deg, bank.heading_applied_deg(channel), anchored_ ? "(已锚定·漂移跟踪)" : "(未锚定·对齐磁)", kWindow);
}

}  // namespace velmora_magsensor
