// Decides, from the confidence of each finger's coil, when the hand tracker should stop trusting it.
//
//   healthy ── low confidence ──> entering ── for enter_s ──> latched
//      ^                             │                           │
//      ├── healthy for enter_abort_s ┘                           │
//      └── above exit_above for exit_hold_s ─────────────────────┘
//
// A finger counts as disturbed from its first entering frame. Latching only makes the way back harder.
#pragma once

#include <cstdint>
#include <optional>

#include "base/fingers.h"
#include "ik/solver/disturb_thresholds.h"

namespace vx {

struct GateSettings {
  double enter_s = 0.04;
  double enter_abort_s = 0.2;
  double exit_hold_s = 1.0;
  float immediate_enter_below = 0.6F;
  float accumulated_enter_below = 0.75F;
  int accumulated_enter_frames = 5;
  float exit_above = 0.8F;

  /// Takes a tracker's thresholds, but for times and counts that are not positive.
  void adopt(const vx_ik::DisturbThresholds& thresholds);
};

class FingerDisturbGate {
 public:
  void update(float confidence, double dt_s, const GateSettings& settings);

  bool disturbed() const { return state_ != State::kHealthy; }

 private:
  enum class State { kHealthy, kEntering, kLatched };

  bool looks_disturbed(float confidence, const GateSettings& settings);

  State state_ = State::kHealthy;
  int count_ = 0;  ///< Frames in a row between the two thresholds for entering.
  double enter_timer_s_ = 0.0;
  double abort_timer_s_ = 0.0;
  double exit_timer_s_ = 0.0;
};

/// The five gates, on the clock of the frames.
class FingerGating {
 public:
  /// Which fingers are disturbed after this frame.
  PerFinger<bool> update(uint64_t time_ns, const PerFinger<float>& confidence, const GateSettings& settings);

 private:
  PerFinger<FingerDisturbGate> gates_;
  std::optional<uint64_t> prev_time_ns_;
};

}  // namespace vx
