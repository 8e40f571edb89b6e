/*
 * Builds a hand model from a URDF and writes candidate geometries into it in place. Building looks
 * up the joints and frame ids once, then applies the first geometry through the same writers that
 * later candidates use, so the ids stay in use while the lengths change. Bone lengths come in as
 * millimetres and are written in metres.
 */
#include "calib/fit/calib_model.h"

#include "base/errors.h"
#include "ik/model/urdf_provider.h"

namespace vx_calib {
namespace {

void write_knuckles(CalibModel& model, const HandSeed& seed) {
  // Knuckles already in the tree stay when the seed has none.
  if (!seed.palm_mcp_m) return;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    model.rigs[finger].set_knuckle(model.tree, (*seed.palm_mcp_m)[finger]);
  }
}

void write_finger(CalibModel& model, const CalibGeometry& geometry, int finger, const Eigen::Vector3d& bones_mm) {
  const HandSeed& seed = geometry.seed;
  const Eigen::Vector3d bones_m = bones_mm / vx::kMmPerM;
  const vx_ik::BoneMount coil{seed.coil_along_bone_mm[finger] / vx::kMmPerM,
                              seed.coil_dorsal_offset_mm[finger] / vx::kMmPerM};
  model.rigs[finger].set_bones(model.tree, bones_m);
  model.rigs[finger].set_coil(model.tree, coil, bones_m[2],
                              seed.coil_offset_pos_m[finger] + geometry.coil_delta[finger]);
}

}  // namespace

CalibModel build_calib_model(std::string_view urdf_uri, const CalibGeometry& geometry) {
  CalibModel model{.tree = vx_ik::get_urdf_model(urdf_uri)};
  // Tables indexed by joint, such as the one in `AngleBlock`, have this fixed size, so a tree of
  // another size is refused before a joint is looked up.
  if (model.tree.nq() != vx_ik::VX_IK_NQ) vx::fail("hand URDF must have 26 revolute joints");

  CalibJointLayout& layout = model.layout;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    layout.joints[finger] = vx_ik::find_finger_joints(model.tree, finger);
    // Rigs are appended in finger order, which is what makes `rigs[finger]` the right one later.
    layout.coil_frame_ids[finger] = model.rigs.emplace_back(model.tree, finger).add_coil_frame(model.tree);
    layout.tip_link_frame_ids[finger] = model.tree.frame_id(vx_ik::finger_part_name(finger, "tip_link"));
  }
  layout.bounds = vx_ik::joint_bounds(model.tree);
  apply_calib_geometry(model, geometry);
  return model;
}

void apply_finger_geometry(CalibModel& model, const CalibGeometry& geometry, int finger) {
  // Computed before the first write: a geometry without bone lengths throws here, with the model
  // still unchanged.
  const FingerVectors bones_mm = compute_bone_lengths(geometry);
  write_knuckles(model, geometry.seed);
  write_finger(model, geometry, finger, bones_mm[finger]);
}

void apply_calib_geometry(CalibModel& model, const CalibGeometry& geometry) {
  const FingerVectors bones_mm = compute_bone_lengths(geometry);
  write_knuckles(model, geometry.seed);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) write_finger(model, geometry, finger, bones_mm[finger]);
}

vx::RigidTransform coil_frame_pose(const CalibModel& model, vx_ik::Kinematics& kinematics, const JointVector& q,
                                   int finger) {
  const int frame = model.layout.coil_frame_ids[finger];
  kinematics.update_chain(model.tree, q, frame);
  return kinematics.frame_pose(model.tree, frame);
}

}  // namespace vx_calib
