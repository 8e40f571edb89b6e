// From a measured coil pose to the target for the model's coil frame. Tracking and calibration share this chain.
//
// A measured pose is relative to the transmitter, in metres and already in the model's axes (see `AxisMap`). Its
// quaternion may have any norm; one that is nearly zero stands for the identity.
#pragma once

#include <Eigen/Core>

#include "base/fingers.h"
#include "geometry/pose.h"

namespace vx_ik {

/// What the chain needs to know of one finger.
struct CoilChain {
  vx::Hand hand = vx::Hand::kRight;
  int finger = vx::kIndex;
  Eigen::Vector3d tx_bias = Eigen::Vector3d::Zero();  ///< In the transmitter frame.
  vx::RigidTransform base;                            ///< The transmitter's pose in the palm frame.
  vx::RigidTransform coil_offset;                     ///< The real coil's pose in the model's coil frame.

  /// The steps below in their order; the mirror only for a left hand, the last step only for the thumb.
  vx::Pose to_target(const vx::Pose& measured) const;
};

vx::Pose apply_coil_tx_bias(const Eigen::Vector3d& bias, const vx::Pose& coil);

/// base·coil.
vx::Pose apply_base_calibration(const vx::RigidTransform& base, const vx::Pose& coil);

/// The reflection through the y–z plane, which carries a left hand into the model. It is its own inverse.
vx::Pose mirror_left_hand(const vx::Pose& coil);

/// coil·offset⁻¹.
vx::Pose apply_coil_offsets(const vx::RigidTransform& offset, const vx::Pose& coil);

/// Turns the thumb's coil by 90° about its own z, because the model's thumb has its back along x, not y.
vx::Pose fix_coil_axes(const vx::Pose& thumb_coil);

}  // namespace vx_ik
