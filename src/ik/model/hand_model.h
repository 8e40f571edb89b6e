// The hand that the tracker solves against: the URDF with one wearer's measures and a coil frame on each finger,
// together with where its joints are now. One right hand serves both hands.
#pragma once

#include <string_view>

#include "base/fingers.h"
#include "ik/model/finger_rig.h"
#include "ik/model/hand_calibration.h"
#include "ik/model/kinematic_tree.h"

namespace vx_ik {

/// Writes the knuckles, bones and pads into the tree and adds the coil frames. Throws when a part is missing, or when a
/// pad or a coil would lie behind the last joint; the tree is then half done.
void apply_static_calibration(KinematicTree& tree, const HandCalibration& calibration);

/// TOML can say "nan" or 1e300, with which every solve would fail aloud and a pose would overflow its floats. This
/// tells such lengths from those of a hand, however badly calibrated.
bool within_reach(const Eigen::Vector3d& lengths_m);

class HandModel {
 public:
  /// At q = 0. Throws for a URDF or a calibration that does not make a hand of `VX_IK_NQ` joints.
  HandModel(std::string_view urdf, const HandCalibration& calibration);

  /// Throws unless q has `VX_IK_NQ` entries.
  void update(const JointAngles& q);

  const KinematicTree& tree() const { return tree_; }
  const Kinematics& kinematics() const { return kinematics_; }
  const JointBounds& bounds() const { return bounds_; }

  int coil_frame(int finger) const { return coil_frame_ids_[finger]; }
  int tip_frame(int finger) const { return tip_frame_ids_[finger]; }

  /// In the world, at the last update.
  vx::RigidTransform frame_pose(int frame) const { return kinematics_.frame_pose(tree_, frame); }
  Eigen::Vector3d coil_position(int finger) const { return frame_pose(coil_frame(finger)).translation; }
  Eigen::Vector3d tip_position(int finger) const { return frame_pose(tip_frame(finger)).translation; }

 private:
  KinematicTree tree_;
  Kinematics kinematics_;
  JointBounds bounds_;
  vx::PerFinger<int> coil_frame_ids_{};
  vx::PerFinger<int> tip_frame_ids_{};
};

}  // namespace vx_ik
