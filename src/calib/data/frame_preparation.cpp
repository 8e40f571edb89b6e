/*
 * Brings measured coil poses into the hand model's frame, finger by finger, and supplies the
 * mirror and the fist angles that belong to that model. The base transform and the rotation
 * offsets come from the calibration context, the transmitter bias from a separate argument.
 */
#include "calib/data/frame_preparation.h"

#include "geometry/rotation.h"
#include "ik/coil_targets.h"

namespace vx_calib {

// Works on its own copy of the frames and overwrites each pose in place. A finger's chain is the
// same for all frames, so it is built once, outside the inner loop.
CoilFrames prepare_frames(CoilFrames frames, const CoilRotContext& context, const FingerVectors& tx_bias_m) {
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const vx_ik::CoilChain chain{
        .hand = context.seed.side(),
        .finger = finger,
        .tx_bias = tx_bias_m[finger],
        .base = {context.base_rotation, context.base_position},
        .coil_offset = {.rotation = vx::euler_deg_to_rotation(context.coil_offset_rpy_deg[finger])}};
    for (CoilFrame& frame : frames) frame[finger] = chain.to_target(frame[finger]);
  }
  return frames;
}

Eigen::DiagonalMatrix<double, 3> model_mirror(vx::Hand side) {
  return {side == vx::Hand::kLeft ? -1.0 : 1.0, 1.0, 1.0};
}

vx_ik::JointVector fist_reference_q() {
  using Finger = Eigen::Vector<double, 5>;
  using Thumb = Eigen::Vector<double, 6>;
  // Abduction, proximal, roll, middle and distal joint; the thumb has a middle roll before its distal joint.
  const Finger index{-0.0929350033402443, 1.4283270835876465, 0.0, 1.5707963705062866, 1.2255722284317017};
  const Finger little{0.2759124338626862, 1.3314512968063354, 0.0, 1.4459221363067627, 1.076357364654541};
  const Finger middle{0.0486233159899712, 1.5685569047927856, 0.0, 1.5507947206497192, 1.187803864479065};
  const Finger ring{0.1834199279546738, 1.5244860649108887, 0.0, 1.5486440658569336, 1.0997955799102783};
  const Thumb thumb{0.1723495274782181, -0.2322934567928314, 0.3313663303852081, 1.1230214834213257, 0.0,
                    0.2158835828304291};
  // The order of the blocks is the order of the joints: four fingers of 5 angles, then the thumb's
  // 6, make 26.
  return (vx_ik::JointVector() << index, little, middle, ring, thumb).finished();
}

}  // namespace vx_calib
