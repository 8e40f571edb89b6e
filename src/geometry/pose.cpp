/*
 * Converts poses between the double precision used for computing and single-precision records,
 * with quaternions ordered w, x, y, z and passed on without being normalised.
 */
#include "geometry/pose.h"

#include <algorithm>

#include "geometry/rotation.h"

namespace vx {

Pose load_pose(std::span<const float, 3> position, std::span<const float, 4> wxyz) {
  return {Eigen::Vector3f::Map(position.data()).cast<double>(), quat_from_wxyz(wxyz)};
}

void store_pose(const Pose& pose, std::span<float, 3> position, std::span<float, 4> wxyz) {
  Eigen::Vector3f::Map(position.data()) = pose.position.cast<float>();
  std::ranges::transform(to_wxyz(pose.orientation), wxyz.begin(), [](double part) { return static_cast<float>(part); });
}

}  // namespace vx
