// Hand models for the calibration, which needs many: each URDF is parsed once per process, and users copy the result.
#pragma once

#include <Eigen/Core>
#include <optional>
#include <string_view>

#include "base/fingers.h"
#include "geometry/pose.h"
#include "ik/model/finger_rig.h"
#include "ik/model/kinematic_tree.h"

namespace vx_ik {

/// In place of a path: the built-in URDF.
inline constexpr std::string_view kEmbeddedUrdfPath = "embedded://velmora.urdf";

std::string_view embedded_hand_urdf();

/// The tree of that URDF file, valid and unchanged until the process ends. An empty path also means the built-in URDF.
/// Throws when the file cannot be read or parsed, and tries again at the next call. Safe to call from any thread.
const KinematicTree& get_urdf_model(std::string_view urdf_path);

/// A copy of that tree with a seed's bones (mcp_to_pip, pip_to_dip, dip_to_tip) and, if it has them, knuckles. The pads
/// stay where they are and there are no coil frames.
KinematicTree build_calibrated_model(std::string_view urdf_path, const vx::PerFinger<Eigen::Vector3d>& bone_lengths_mm,
                                     const std::optional<vx::PerFinger<Eigen::Vector3d>>& knuckles_m);

/// Moves `kinematics` to q and returns the world poses of the five distal links.
vx::PerFinger<vx::RigidTransform> distal_link_positions(const KinematicTree& tree, Kinematics& kinematics,
                                                        const JointAngles& q);

/// A coil on a finger's last bone.
struct CoilPlacement {
  BoneMount mount;
  double dip_to_tip_m = 0;
  Eigen::Vector3d shift_m = Eigen::Vector3d::Zero();  ///< In the axes of the distal link.
};

/// The world positions of the coils on those distal links.
vx::PerFinger<Eigen::Vector3d> compose_finger_poses(const vx::PerFinger<vx::RigidTransform>& distal_links,
                                                    const vx::PerFinger<CoilPlacement>& coils);

}  // namespace vx_ik
