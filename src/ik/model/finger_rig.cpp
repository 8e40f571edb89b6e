/*
 * Finds one finger's joints and frames in a kinematic tree by name, and later moves them to fit a
 * wearer's measurements. The constructor stores ids and bone directions; the setters write new
 * placements through those ids, so they must be given a tree in which the ids mean the same.
 * Knuckle, coil, tip and pad may be absent, and their setters then leave them out.
 */
#include "ik/model/finger_rig.h"

#include <fmt/core.h>

namespace vx_ik {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

constexpr double kMinBoneLengthM = 1e-9;

Vector3d bone_direction(const vx::RigidTransform& placement) {
  const double length = placement.translation.norm();
  // A bone of no length has no direction of its own, so +z stands in and the division by zero is
  // avoided.
  return length > kMinBoneLengthM ? Vector3d(placement.translation / length) : Vector3d::UnitZ();
}

/// A pad's +z points away from the finger's back.
Matrix3d pad_rotation(int finger) {
  // The third column is where the pad's +z points: −x for the thumb, whose back lies along +x, and
  // −y for the other fingers.
  if (finger == vx::kThumb) return Matrix3d{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
  return Matrix3d{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
}

}  // namespace

std::string finger_part_name(int finger, std::string_view part) {
  return fmt::format("{}_{}", vx::kFingerNames[finger], part);
}

FingerJoints find_finger_joints(const KinematicTree& tree, int finger) {
  FingerJoints joints;
  const auto next = [&](std::string_view part) {
    // `all` is filled in the order of the calls below, so moving one changes the order of the
    // indices. The thumb gets six entries, the others five; its extra roll joint is kept only in
    // `all`.
    return joints.all.emplace_back(joint_q_index(tree, finger_part_name(finger, part)));
  };
  joints.abduction = next("abduction_joint");
  joints.proximal = next("proximal_joint");
  joints.roll = next("roll_joint");
  joints.middle = next("middle_joint");
  if (finger == vx::kThumb) next("middle_roll_joint");
  joints.distal = next("distal_joint");
  return joints;
}

Vector3d coil_point(int finger, const BoneMount& coil, double dip_to_tip_m) {
  // `along_bone_m` counts back from the tip, while z counts from the distal joint: 0.025 m to the
  // tip and 0.010 m along the bone give z = 0.015.
  const double z = dip_to_tip_m - coil.along_bone_m;
  return finger == vx::kThumb ? Vector3d(coil.offset_m, 0, z) : Vector3d(0, coil.offset_m, z);
}

FingerRig::FingerRig(const KinematicTree& tree, int finger)
    : finger_(finger),
      knuckle_joint_(tree.joint_id(finger_part_name(finger, "abduction_joint"))),
      coil_frame_(tree.frame_id(finger_part_name(finger, "coil_frame"))) {
  const auto bone_joint = [&](std::string_view part) {
    const int id = joint_q_index(tree, finger_part_name(finger, part));
    // The direction is taken once, from the placement the tree has now. `set_bones` can therefore
    // run again and again, and a length of 0 does not lose the direction.
    return BoneEnd{id, bone_direction(tree.joint(id).placement)};
  };
  bone_joints_ = {bone_joint("middle_joint"), bone_joint("distal_joint")};

  // A tree may have either name, both or neither; what is found is kept and moved together.
  for (const std::string_view part : {"tip_joint", "tip_link"}) {
    if (const auto id = tree.frame_id(finger_part_name(finger, part))) {
      tip_frames_.push_back({*id, bone_direction(tree.frame(*id).placement)});
    }
  }
  for (const std::string_view part : {"pad_joint", "pad_link"}) {
    if (const auto id = tree.frame_id(finger_part_name(finger, part))) pad_frames_.push_back(*id);
  }
}

int FingerRig::add_coil_frame(KinematicTree& tree) {
  // Hangs the frame on the distal joint and remembers its id. Where the tree had no coil frame,
  // `set_coil` does nothing until this has run.
  coil_frame_ = tree.add_frame(finger_part_name(finger_, "coil_frame"), {bone_joints_.back().id, {}});
  return *coil_frame_;
}

void FingerRig::set_knuckle(KinematicTree& tree, const Vector3d& position_m) const {
  if (knuckle_joint_) tree.joint(*knuckle_joint_).placement.translation = position_m;
}

void FingerRig::set_bones(KinematicTree& tree, const Vector3d& lengths_m) const {
  // Each length places the next point along the finger: (0.045, 0.025, 0.020) puts the middle
  // joint 45 mm from its parent, the distal joint 25 mm on and the tip 20 mm beyond that.
  const auto& [middle, distal] = bone_joints_;
  tree.joint(middle.id).placement.translation = middle.direction * lengths_m[0];
  tree.joint(distal.id).placement.translation = distal.direction * lengths_m[1];
  for (const BoneEnd& tip : tip_frames_) tree.frame(tip.id).placement.translation = tip.direction * lengths_m[2];
}

void FingerRig::set_pad(KinematicTree& tree, const BoneMount& pad, double dip_to_tip_m) const {
  // The pad lies opposite the coil, hence the minus: an offset of 0.006 gives y = −0.006, or x =
  // −0.006 for the thumb.
  const Vector3d position = coil_point(finger_, {pad.along_bone_m, -pad.offset_m}, dip_to_tip_m);
  for (const int id : pad_frames_) tree.frame(id).placement = {pad_rotation(finger_), position};
}

void FingerRig::set_coil(KinematicTree& tree, const BoneMount& coil, double dip_to_tip_m,
                         const Vector3d& shift_m) const {
  if (!coil_frame_) return;
  // The shift is added in the axes of the frame's parent, the same as those of the point.
  tree.frame(*coil_frame_).placement = {Matrix3d::Identity(), coil_point(finger_, coil, dip_to_tip_m) + shift_m};
}

}  // namespace vx_ik
