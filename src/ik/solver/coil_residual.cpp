/*
 * Computes the weighted pose error of one coil and the matrix that its rotational derivatives
 * need. The constructor does the work for the value once; the Jacobian part is built on request
 * from the rotation error and scales that it stored.
 */
#include "ik/solver/coil_residual.h"

#include "geometry/rotation.h"
#include "geometry/so3.h"

namespace vx_ik {

vx::RigidTransform coil_target(const vx::Pose& pose) {
  return {vx::quat_to_rotation(pose.orientation, vx::kModelMinNorm), pose.position};
}

CoilResidual::CoilResidual(const KinematicTree& tree, const Kinematics& kinematics, int coil_frame,
                           const vx::RigidTransform& target, CoilScales scales)
    : tree_(tree), kinematics_(kinematics), coil_frame_(coil_frame), target_rotation_(target.rotation) {
  const vx::RigidTransform coil = kinematics.frame_pose(tree, coil_frame);
  // Kept even when both scales are 0, because callers still read the position.
  position_ = coil.translation;
  if (scales.position > 0) {
    scales_.position = scales.position;
    value_.head<3>() = scales.position * (coil.translation - target.translation);
  }
  if (scales.rotation > 0) {
    scales_.rotation = scales.rotation;
    rotation_error_ = vx::so3_log(target.rotation.transpose() * coil.rotation);
    value_.tail<3>() = scales.rotation * rotation_error_;
  }
}

// A small turn δ of the coil in the world is the turn R_targetᵀ·δ on the left of R_targetᵀ·R.
Eigen::Matrix3d CoilResidual::rotation_rows() const {
  // Returning early also keeps a NaN in an unused target out of the rows, since 0 times NaN is
  // NaN.
  if (scales_.rotation == 0) return Eigen::Matrix3d::Zero();
  // The inverse left Jacobian turns that small left-hand turn into the change of the logarithm.
  return scales_.rotation * vx::so3_left_jacobian_inverse(rotation_error_) * target_rotation_.transpose();
}

}  // namespace vx_ik
