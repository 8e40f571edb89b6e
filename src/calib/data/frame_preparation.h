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

/// The model's axes are a right hand's: those of a left hand are the transmitter's mirrored in x, by diag(−1, 1, 1),
/// and those of a right hand the transmitter's own. A vector v goes into the model's axes as M·v, a rotation R as
/// M·R·M; the mirror is its own inverse.
Eigen::DiagonalMatrix<double, 3> model_mirror(vx::Hand side);

/// The joint angles of a typical fist, in the model's joint order. The same for both hands.
vx_ik::JointVector fist_reference_q();

}  // namespace vx_calib
