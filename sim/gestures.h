// The calibration's gestures as a wearer performs them, well or badly. Give the wearer `kSettleS` to get there before
// recording.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "sim/motions.h"

namespace vx_sim {

inline constexpr double kSettleS = 1.0;

/// In the order of their ids, 1 to 8.
inline constexpr std::array<std::string_view, 8> kGestureNames = {
    "open_static",       "fist_static",        "repeated_fist",    "thumb_motion",
    "pinch_thumb_index", "pinch_thumb_middle", "pinch_thumb_ring", "pinch_thumb_pinky"};

/// Empty for a name that is not in `kGestureNames`.
std::optional<Motion> gesture(const HandGeometry& hand, std::string_view name);

/// The same motion with fingers that tremble too much for a still gesture.
Motion shaky(Motion motion);

/// A fist_static whose fingers hardly leave the open hand.
Motion unclosed_fist();

/// The same hand with the transmitter slipped back to the wrist.
HandGeometry with_misplaced_transmitter(HandGeometry hand);

}  // namespace vx_sim
