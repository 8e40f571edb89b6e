#pragma once

#include <cstdint>

namespace vx_ik {

/// When a finger counts as magnetically disturbed. Confidences run from 0 to 1.
struct DisturbThresholds {
  float immediate_enter_below = 0;       ///< One frame below this confidence is enough.
  float accumulated_enter_below = 0;     ///< Below this one it takes...
  int32_t accumulated_enter_frames = 0;  ///< ...so many frames in a row.
  float exit_above = 0;
  int32_t enter_ms = 0;        ///< How long entering lasts.
  int32_t enter_abort_ms = 0;  ///< While entering, so long at or above `accumulated_enter_below` calls it off.
  int32_t exit_hold_ms = 0;    ///< Afterwards, it takes so long above `exit_above` to leave.
};

}  // namespace vx_ik
