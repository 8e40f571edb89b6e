/*
 * Builds the tree for one wearer and keeps the state of its joints. The constructor parses the
 * URDF, writes knuckles, bones and pads, adds the coil frames and checks the number of joints. It
 * then notes the numbers of the coil and tip frames, so that later pose queries need no search by
 * name. Bad input throws on the way, so a `HandModel` that exists has passed these checks.
 */
#include "ik/model/hand_model.h"

#include <string>
#include <vector>

#include "base/errors.h"

namespace vx_ik {
namespace {

using vx::fail;

// Slack of a nanometre, so that rounding does not turn down a mount that sits right at the joint.
constexpr double kMountToleranceM = 1e-9;

double dip_to_tip(const FingerCalibration& finger) { return finger.bone_lengths[2]; }

// `along_bone_m` counts back from the fingertip, so a value above the bone's length lies past the
// distal joint. On a bone of 25 mm, 25 is accepted and 26 is not.
bool behind_last_joint(const BoneMount& mount, const FingerCalibration& finger) {
  return mount.along_bone_m > dip_to_tip(finger) + kMountToleranceM;
}

void set_bones_and_pad(KinematicTree& tree, const FingerRig& rig, int finger, const FingerCalibration& measures) {
  find_frame(tree, finger_part_name(finger, "tip_joint"));
  find_frame(tree, finger_part_name(finger, "tip_link"));
  rig.set_bones(tree, measures.bone_lengths);
  if (behind_last_joint(measures.pad_geometry, measures)) {
    fail("{}: pad along_bone_mm > dip_to_tip_mm; 指腹不能超出远端骨长 tip", vx::kFingerNames[finger]);
  }
  rig.set_pad(tree, measures.pad_geometry, dip_to_tip(measures));
}

void add_coil(KinematicTree& tree, FingerRig& rig, int finger, const FingerCalibration& measures) {
  find_frame(tree, finger_part_name(finger, "distal_link"));
  if (behind_last_joint(measures.coil_geometry, measures)) {
    fail("{}: coil along_bone_mm > dip_to_tip_mm; 线圈不能超出远端骨长 tip", vx::kFingerNames[finger]);
  }
  // The rig must have its coil frame before `set_coil` can place it, which is also why the rig is
  // not const here.
  rig.add_coil_frame(tree);
  rig.set_coil(tree, measures.coil_geometry, dip_to_tip(measures));
}

KinematicTree calibrated_tree(std::string_view urdf, const HandCalibration& calibration) {
  KinematicTree tree = KinematicTree::from_urdf(urdf);
  apply_static_calibration(tree, calibration);
  // `JointVector` has a fixed size, so a URDF with another number of joints cannot be used with
  // it.
  if (tree.nq() != VX_IK_NQ) fail("HandModel: expected nq==VX_IK_NQ, got {}", tree.nq());
  return tree;
}

}  // namespace

// A rig passes over parts that are missing. The tracker needs them all, hence the look-ups whose result is unused.
void apply_static_calibration(KinematicTree& tree, const HandCalibration& calibration) {
  // Goes through all fingers before anything is written, so a missing knuckle joint leaves the
  // tree untouched.
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (calibration.fingers[finger].palm_mcp) joint_q_index(tree, finger_part_name(finger, "abduction_joint"));
  }
  std::vector<FingerRig> rigs;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const FingerCalibration& measures = calibration.fingers[finger];
    // Good only until the next `emplace_back`, which may move the rigs; the second loop therefore
    // indexes the vector.
    const FingerRig& rig = rigs.emplace_back(tree, finger);
    if (measures.palm_mcp) rig.set_knuckle(tree, *measures.palm_mcp);
    set_bones_and_pad(tree, rig, finger, measures);
  }
  // A second pass, so that no coil frame is added until the bones and pads of all fingers are
  // accepted.
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    add_coil(tree, rigs[finger], finger, calibration.fingers[finger]);
  }
}

bool within_reach(const Eigen::Vector3d& lengths_m) {
  constexpr double kMaxReachM = 1000;
  // A NaN fails this comparison and so counts as out of reach. A length of 1e300 overflows to
  // infinity when squared and fails too.
  return lengths_m.norm() <= kMaxReachM;
}

HandModel::HandModel(std::string_view urdf, const HandCalibration& calibration)
    : tree_(calibrated_tree(urdf, calibration)), kinematics_(tree_), bounds_(joint_bounds(tree_)) {
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    coil_frame_ids_[finger] = find_frame(tree_, finger_part_name(finger, "coil_frame"));
    tip_frame_ids_[finger] = find_frame(tree_, finger_part_name(finger, "tip_link"));
    if (const std::string obsolete = finger_part_name(finger, "tip_surface_link"); tree_.frame_id(obsolete)) {
      fail("HandModel: obsolete frame {} (tip_surface removed; use tip_link only)", obsolete);
    }
    // The joints stand at q = 0 here, so the coil's position takes in the knuckle, the bones and
    // the coil's mount together.
    if (!within_reach(coil_position(finger)) || !within_reach(calibration.fingers[finger].bone_lengths)) {
      fail("HandModel: {} geometry is out of range", vx::kFingerNames[finger]);
    }
  }
}

void HandModel::update(const JointAngles& q) {
  if (q.size() != VX_IK_NQ) fail("HandModel::update: q size mismatch");
  kinematics_.update(tree_, q);
}

}  // namespace vx_ik
