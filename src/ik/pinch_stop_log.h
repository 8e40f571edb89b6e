// A diagnostic for tuning pinch contact: after a solve, why the two tips stopped where they did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ik/solver/pinch_controller.h"

namespace vx_ik {

enum class PinchStopState {
  kCeresShort,     ///< The solve did not reach the commanded distance.
  kAtContact,      ///< The pinch is closed.
  kCmdLag,         ///< The solve reached the commanded distance, which is still short of contact.
  kCloserThanCmd,  ///< The coils alone brought the tips nearer than commanded.
  kTracking,
};

/// What a solve made of a pinch.
struct PinchOutcome {
  int partner_finger = 0;
  double d_final_m = 0;
  double d_contact_m = 0;
  double coil_mm = 0;  ///< The mean distance of the five coil frames from their targets.
  double dq = 0;       ///< How far q moved, in radians.
};

PinchStopState classify_pinch_stop(const PinchSolveInput& pinch, const PinchOutcome& outcome);

class PinchStopLog {
 public:
  /// Whether VX_IK_PINCH_DIAG begins with '1'.
  static bool requested();

  /// The line to print for this frame: one at every change of state, and otherwise five a second.
  std::optional<std::string> line(uint32_t frame_id, const PinchSolveInput& pinch, const PinchOutcome& outcome);

 private:
  std::optional<PinchStopState> printed_state_;
  uint32_t printed_frame_id_ = 0;
};

}  // namespace vx_ik
