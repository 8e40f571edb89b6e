// From a session's coil poses to targets for the hand model, by the same chain as the tracker's.
#pragma once

#include "calib/data/coil_frame.h"
#include "calib/data/coil_rot_context.h"
#include "ik/model/finger_rig.h"

namespace vx_calib {

/// Adds `tx_bias_m`, applies the context's base transform, mirrors a left hand, takes off the context's coil rotation
/// offsets and turns the thumb's axes. The context's own `coil_tx_bias_m` is not read. Nor are its coil position
/// offsets taken off: the calibration model carries them in its coil frames.
CoilFrames prepare_frames(CoilFrames frames, const CoilRotContext& context,
                          const FingerVectors& tx_bias_m = zero_vectors());

/// The joint angles of a typical fist, in the model's joint order. The same for both hands.
vx_ik::JointVector fist_reference_q();

}  // namespace vx_calib
