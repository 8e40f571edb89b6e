// A coil's pose as it travels from the solver to the runtime, and its way into the channel's output frame.
//
// The solver works in metres in the transmitter frame; output poses are in millimetres.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <optional>

#include "base/fingers.h"

namespace velmora_magsensor {

struct PoseRecord {
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Vector3d euler_deg = Eigen::Vector3d::Zero();  ///< Roll, pitch and yaw of `quat`.
  Eigen::Quaterniond quat = Eigen::Quaterniond::Identity();

  /// Also fills in the Euler angles.
  void set_pose(const Eigen::Vector3d& new_position, const Eigen::Quaterniond& unit_quat);
};

/// `output_from_tx_mm` is a homogeneous transform whose translation is in millimetres.
Eigen::Vector3d point_to_output_mm(const Eigen::Matrix4d& output_from_tx_mm, const Eigen::Vector3d& point_m);

/// The way back, to metres. Empty when the result is not finite.
std::optional<Eigen::Vector3d> point_from_output_mm(const Eigen::Matrix4d& output_from_tx_mm,
                                                    const Eigen::Vector3d& point_mm);

/// The position goes through `output_from_tx_mm`; the attitude is multiplied by `output_rotation` from the left.
PoseRecord pose_to_output_mm(const PoseRecord& pose_m, const Eigen::Matrix4d& output_from_tx_mm,
                             const Eigen::Matrix3d& output_rotation);

/// Whether a finger can be there: not behind the wrist, and above the back of the hand only on the thumb's side.
bool coil_position_plausible(const Eigen::Vector3d& position_mm, vx::Hand hand);

}  // namespace velmora_magsensor
