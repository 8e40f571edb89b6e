// Where a body is. `Pose` is the form that is measured and published; `RigidTransform` the form that is composed.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <span>

namespace vx {

inline constexpr double kMmPerM = 1000.0;

struct Pose {
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
};

/// From and to the single precision of the tracker's and the host's records.
Pose load_pose(std::span<const float, 3> position, std::span<const float, 4> wxyz);
void store_pose(const Pose& pose, std::span<float, 3> position, std::span<float, 4> wxyz);

/// p ↦ rotation·p + translation. Named `a_from_b`, it takes a point from frame b to frame a.
struct RigidTransform {
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();

  Eigen::Vector3d operator*(const Eigen::Vector3d& point) const { return rotation * point + translation; }

  RigidTransform operator*(const RigidTransform& inner) const {
    return {rotation * inner.rotation, *this * inner.translation};
  }

  RigidTransform inverse() const { return {rotation.transpose(), -(rotation.transpose() * translation)}; }
};

}  // namespace vx
