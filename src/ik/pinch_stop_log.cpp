/*
 * Sorts the end of a pinch solve into one of five states and formats it as a line of text. The
 * line builder classifies every frame, but returns text only when the state differs from the last
 * printed one or enough frames have passed since. It only reads the solve's input and outcome.
 */
#include "ik/pinch_stop_log.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "ik/solver/coil_residual.h"

namespace vx_ik {
namespace {

constexpr double kToleranceM = 0.0005;
constexpr int32_t kRepeatEveryFrames = 24;

// Indexed by the value of `PinchStopState`, so the order must stay that of the enum.
constexpr std::array kStateNames = {"ceres_short", "at_contact", "cmd_lag", "closer_than_cmd", "tracking"};

}  // namespace

PinchStopState classify_pinch_stop(const PinchSolveInput& pinch, const PinchOutcome& outcome) {
  using enum PinchStopState;
  const double d_final = outcome.d_final_m;
  const double touching = outcome.d_contact_m + kToleranceM;
  if (d_final <= touching) return kAtContact;
  // Matters for small commands: with d0 20.6 mm, d_cmd 20 and d_final 20.4, the end is within
  // tolerance, yet 0.3 > 0.2 makes it short.
  const bool less_than_half_way = (pinch.d0 - pinch.d_cmd) * 0.5 > pinch.d0 - d_final;
  if (less_than_half_way || d_final > pinch.d_cmd + kToleranceM) return kCeresShort;
  if (std::abs(d_final - pinch.d_cmd) <= kToleranceM && pinch.d_cmd > touching) return kCmdLag;
  // Tracking is left for an end near a command that itself lies within tolerance of contact.
  return pinch.d_cmd - kToleranceM > d_final ? kCloserThanCmd : kTracking;
}

bool PinchStopLog::requested() {
  const char* value = std::getenv("VX_IK_PINCH_DIAG");
  return value != nullptr && value[0] == '1';
}

std::optional<std::string> PinchStopLog::line(uint32_t frame_id, const PinchSolveInput& pinch,
                                              const PinchOutcome& outcome) {
  const PinchStopState state = classify_pinch_stop(pinch, outcome);
  // The unsigned difference survives a wrap of the counter: from 4294967290 to 10 is 16 frames.
  if (state == printed_state_ && static_cast<int32_t>(frame_id - printed_frame_id_) < kRepeatEveryFrames) {
    return std::nullopt;
  }
  printed_state_ = state;
  printed_frame_id_ = frame_id;

  const double r_pinch = residual_scale(pinch.w_eff) * pinch.W * std::max(outcome.d_final_m - pinch.d_cmd, 0.0);
  return fmt::format(
      "[PinchStop] thumb-{} d0={:.1f} d_cmd={:.1f} d_final={:.1f} dc={:.1f} W={:.2f} a={:.2f} w_eff={:.0f} "
      "r_pinch={:.3f} coil_mm={:.1f} dq={:.3f} stop={}\n",
      vx::kFingerNames[outcome.partner_finger], pinch.d0 * vx::kMmPerM, pinch.d_cmd * vx::kMmPerM,
      outcome.d_final_m * vx::kMmPerM, outcome.d_contact_m * vx::kMmPerM, pinch.W, pinch.a, pinch.w_eff, r_pinch,
      outcome.coil_mm, outcome.dq, kStateNames[static_cast<int>(state)]);
}

}  // namespace vx_ik
