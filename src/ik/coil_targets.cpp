/*
 * Turns a measured coil pose into a target by passing it through a fixed chain of small pose
 * functions, each of which returns a new pose and keeps no state.
 */
#include "ik/coil_targets.h"

#include "geometry/rotation.h"

namespace vx_ik {
namespace {

using Eigen::Matrix3d;

Matrix3d rotation_of(const vx::Pose& coil) { return vx::quat_to_rotation(coil.orientation, vx::kModelMinNorm); }

}  // namespace

vx::Pose CoilChain::to_target(const vx::Pose& measured) const {
  vx::Pose coil = apply_base_calibration(base, apply_coil_tx_bias(tx_bias, measured));
  // The mirror plane belongs to the palm frame, so the base calibration has to come first.
  if (hand == vx::Hand::kLeft) coil = mirror_left_hand(coil);
  coil = apply_coil_offsets(coil_offset, coil);
  return finger == vx::kThumb ? fix_coil_axes(coil) : coil;
}

vx::Pose apply_coil_tx_bias(const Eigen::Vector3d& bias, const vx::Pose& coil) {
  return {coil.position + bias, coil.orientation};
}

vx::Pose apply_base_calibration(const vx::RigidTransform& base, const vx::Pose& coil) {
  return {base * coil.position, vx::rotation_to_unit_quat(base.rotation * rotation_of(coil))};
}

vx::Pose mirror_left_hand(const vx::Pose& coil) {
  const auto& [p, q] = coil;
  // A reflection in x negates x of a position but y and z of a rotation axis.
  return {{-p.x(), p.y(), p.z()}, {q.w(), q.x(), -q.y(), -q.z()}};
}

vx::Pose apply_coil_offsets(const vx::RigidTransform& offset, const vx::Pose& coil) {
  const Matrix3d rotation = rotation_of(coil) * offset.rotation.transpose();
  // `rotation` already contains the offset's transposed rotation, so the plain translation
  // completes the inverse.
  return {coil.position - rotation * offset.translation, vx::rotation_to_unit_quat(rotation)};
}

vx::Pose fix_coil_axes(const vx::Pose& thumb_coil) {
  const Matrix3d quarter_turn_about_z{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  return {thumb_coil.position, vx::rotation_to_unit_quat(rotation_of(thumb_coil) * quarter_turn_about_z)};
}

}  // namespace vx_ik
