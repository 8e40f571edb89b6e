// The records that the host receives. The numbers become single precision here, and the hand gets its output axes.
#pragma once

#include "base/fingers.h"
#include "geometry/pose.h"
#include "ik/tracker.h"
#include "link/bridge_frame.h"
#include "vx_sdk.h"

namespace vx {

constexpr vx_sdk_hand_side hand_code(Hand hand) { return hand == Hand::kLeft ? VX_SDK_HAND_LEFT : VX_SDK_HAND_RIGHT; }

/// From the axes of the model's palm to those of the C interface. The model is a right hand, so this is also where a
/// left hand is mirrored back.
Pose to_output_axes(const vx_ik::LinkPose& in_palm, Hand hand);

/// What a poll returns until the first sample has arrived.
vx_sdk_hand_frame initial_hand_frame();

/// `links` are relative to the palm, in the model's axes.
vx_sdk_hand_frame make_hand_frame(const MagBridgeFrame& frame, vx_sdk_frame_status status,
                                  const vx_ik::LinkPoses& links, Hand hand);

/// `forearm` is relative to the palm, in the output axes.
vx_sdk_forearm_frame make_forearm_frame(const vx_sdk_hand_frame& hand, const Pose& forearm, bool measured);

/// Writes every byte of `out` but its padding.
void write_coil_frame(const MagBridgeFrame& frame, Hand hand, vx_sdk_coil_frame& out);

}  // namespace vx
