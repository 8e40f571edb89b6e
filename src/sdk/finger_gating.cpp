/*
 * Turns the confidences of a frame's coils into a disturbed flag per finger.
 * `FingerGating::update` derives one time step from the frame's timestamp and passes it to every
 * gate, and each gate adds it to the timer that its state calls for. Frames must come once each
 * and in order, since timers and the count of low frames build up from call to call.
 */
#include "sdk/finger_gating.h"

#include <algorithm>

#include "base/clock.h"

namespace vx {

void GateSettings::adopt(const vx_ik::DisturbThresholds& thresholds) {
  constexpr double kMsPerS = 1000.0;
  if (thresholds.enter_ms > 0) enter_s = thresholds.enter_ms / kMsPerS;
  if (thresholds.enter_abort_ms > 0) enter_abort_s = thresholds.enter_abort_ms / kMsPerS;
  if (thresholds.exit_hold_ms > 0) exit_hold_s = thresholds.exit_hold_ms / kMsPerS;
  if (thresholds.accumulated_enter_frames > 0) accumulated_enter_frames = thresholds.accumulated_enter_frames;
  // The confidence levels are taken even at zero, which switches a test for entering off: no
  // confidence from zero up lies below it.
  immediate_enter_below = thresholds.immediate_enter_below;
  accumulated_enter_below = thresholds.accumulated_enter_below;
  exit_above = thresholds.exit_above;
}

void FingerDisturbGate::update(float confidence, double dt_s, const GateSettings& settings) {
  if (state_ == State::kLatched) {
    exit_timer_s_ = confidence > settings.exit_above ? exit_timer_s_ + dt_s : 0.0;
    // Resets the enter timer too, which is still at or past `enter_s` from latching; left so, the
    // next low frame would latch at once.
    if (exit_timer_s_ >= settings.exit_hold_s) *this = {};
  } else if (looks_disturbed(confidence, settings)) {
    count_ = 0;
    abort_timer_s_ = 0.0;
    enter_timer_s_ += dt_s;
    state_ = enter_timer_s_ >= settings.enter_s ? State::kLatched : State::kEntering;
  } else if (state_ == State::kEntering) {
    abort_timer_s_ += dt_s;
    // Still entering, and the enter timer is kept, so short dips with brief recoveries between
    // them add up to a latch.
    if (abort_timer_s_ < settings.enter_abort_s) return;
    state_ = State::kHealthy;
    enter_timer_s_ = 0.0;
    abort_timer_s_ = 0.0;
  }
}

bool FingerDisturbGate::looks_disturbed(float confidence, const GateSettings& settings) {
  if (confidence < settings.immediate_enter_below) return true;
  count_ = confidence >= settings.accumulated_enter_below ? 0 : count_ + 1;
  // At least one low frame is needed: with a limit of 0, a count of 0 would make even full
  // confidence look disturbed.
  return count_ >= std::max(settings.accumulated_enter_frames, 1);
}

PerFinger<bool> FingerGating::update(uint64_t time_ns, const PerFinger<float>& confidence,
                                     const GateSettings& settings) {
  constexpr double kMaxStepS = 0.1;  // A host that paused must not run out a timer in one frame.
  // The first frame gives 0. A timestamp that runs backwards wraps as unsigned, turns negative in
  // the cast and is clamped to 0.
  const auto elapsed_ns = static_cast<int64_t>(time_ns - prev_time_ns_.value_or(time_ns));
  const double dt_s = std::clamp(static_cast<double>(elapsed_ns) / kNsPerS, 0.0, kMaxStepS);
  prev_time_ns_ = time_ns;

  PerFinger<bool> disturbed{};
  for (int finger = 0; finger < kFingerCount; ++finger) {
    gates_[finger].update(confidence[finger], dt_s, settings);
    disturbed[finger] = gates_[finger].disturbed();
  }
  return disturbed;
}

}  // namespace vx
