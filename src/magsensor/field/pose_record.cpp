/*
 * Carries poses from metres in the transmitter frame to millimetres in the output frame, and
 * judges whether a finger can be at an output position.
 */
#include "magsensor/field/pose_record.h"

#include "geometry/pose.h"
#include "geometry/rotation.h"

namespace velmora_magsensor {

// Replaces the whole record at once, so the Euler angles and the quaternion describe the same
// rotation.
void PoseRecord::set_pose(const Eigen::Vector3d& new_position, const Eigen::Quaterniond& unit_quat) {
  *this = {new_position, vx::rotation_to_euler_deg(vx::quat_to_rotation(unit_quat)), unit_quat};
}

Eigen::Vector3d point_to_output_mm(const Eigen::Matrix4d& output_from_tx_mm, const Eigen::Vector3d& point_m) {
  // The point is scaled first because the translation is already in millimetres: 0.1 m enters the
  // rotation as 100.
  return output_from_tx_mm.topLeftCorner<3, 3>() * (vx::kMmPerM * point_m) + output_from_tx_mm.topRightCorner<3, 1>();
}

std::optional<Eigen::Vector3d> point_from_output_mm(const Eigen::Matrix4d& output_from_tx_mm,
                                                    const Eigen::Vector3d& point_mm) {
  const Eigen::Vector3d point_m = (output_from_tx_mm.inverse() * point_mm.homogeneous()).head<3>() / vx::kMmPerM;
  // Catches a transform whose inverse divides by zero.
  if (!point_m.allFinite()) return std::nullopt;
  return point_m;
}

PoseRecord pose_to_output_mm(const PoseRecord& pose_m, const Eigen::Matrix4d& output_from_tx_mm,
                             const Eigen::Matrix3d& output_rotation) {
  const Eigen::Matrix3d attitude = output_rotation * vx::quat_to_rotation(pose_m.quat);
  return {point_to_output_mm(output_from_tx_mm, pose_m.position), vx::rotation_to_euler_deg(attitude),
          vx::rotation_to_quat(attitude)};
}

bool coil_position_plausible(const Eigen::Vector3d& position_mm, vx::Hand hand) {
  constexpr double kRearmostYMm = -70.0;
  constexpr double kBackOfHandZMm = 10.0;
  if (!position_mm.allFinite() || position_mm.y() < kRearmostYMm) return false;
  if (position_mm.z() <= kBackOfHandZMm) return true;
  // At a height of 15 mm, x = 5 passes for the left hand only; x = 0 passes for both.
  return hand == vx::Hand::kLeft ? position_mm.x() >= 0 : position_mm.x() <= 0;
}

}  // namespace velmora_magsensor
