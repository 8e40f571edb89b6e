// The fingers of the hand URDF: finding their joints and frames, and giving them a wearer's measures, in metres.
//
// The model is a right hand. Every bone lies along +z of its joint. The back of a finger is +y, that of the thumb +x.
#pragma once

#include <Eigen/Core>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fingers.h"
#include "ik/model/kinematic_tree.h"

namespace vx_ik {

/// The joints of the hand. In q the fingers come as index, little, middle, ring (5 each) and thumb (6).
inline constexpr int VX_IK_NQ = 26;
using JointVector = Eigen::Matrix<double, VX_IK_NQ, 1>;

/// "index_tip_link" for the index finger and "tip_link".
std::string finger_part_name(int finger, std::string_view part);

/// The places in q of one finger's joints.
struct FingerJoints {
  int abduction = kNoJoint;
  int proximal = kNoJoint;
  int roll = kNoJoint;
  int middle = kNoJoint;
  int distal = kNoJoint;
  std::vector<int> all;  ///< From the palm outward; the thumb's has its middle roll before the distal joint.
};

/// Throws when the tree lacks one of them.
FingerJoints find_finger_joints(const KinematicTree& tree, int finger);

/// Where a coil or a pad sits on a finger's last bone.
struct BoneMount {
  double along_bone_m = 0;  ///< Back from the fingertip.
  double offset_m = 0;      ///< Off the bone's axis: a coil toward the back, a pad toward the palm.
};

/// The coil's position in the frame of the finger's distal link.
Eigen::Vector3d coil_point(int finger, const BoneMount& coil, double dip_to_tip_m);

/// Writes one finger's measures into the tree it was made for, or into a copy of that tree. The setters look nothing
/// up, allocate nothing and check no value, and their result does not depend on what was set before.
class FingerRig {
 public:
  /// Notes the directions of the bones. Throws when the finger has no middle or distal joint; any other part that is
  /// missing is left out by the setters.
  FingerRig(const KinematicTree& tree, int finger);

  /// Adds "<finger>_coil_frame" to the distal joint, for `set_coil` to place, and returns its number.
  int add_coil_frame(KinematicTree& tree);

  void set_knuckle(KinematicTree& tree, const Eigen::Vector3d& position_m) const;

  /// mcp_to_pip, pip_to_dip, dip_to_tip.
  void set_bones(KinematicTree& tree, const Eigen::Vector3d& lengths_m) const;

  void set_pad(KinematicTree& tree, const BoneMount& pad, double dip_to_tip_m) const;

  /// `shift_m` moves the coil frame further, in the axes of the distal link.
  void set_coil(KinematicTree& tree, const BoneMount& coil, double dip_to_tip_m,
                const Eigen::Vector3d& shift_m = Eigen::Vector3d::Zero()) const;

 private:
  /// The joint or frame at the far end of a bone.
  struct BoneEnd {
    int id;
    Eigen::Vector3d direction;
  };

  int finger_;
  std::optional<int> knuckle_joint_;
  std::array<BoneEnd, 2> bone_joints_;  ///< Middle, distal.
  std::vector<BoneEnd> tip_frames_;
  std::vector<int> pad_frames_;
  std::optional<int> coil_frame_;
};

}  // namespace vx_ik
