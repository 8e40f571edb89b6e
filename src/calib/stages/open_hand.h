// How the open hand lies while it is recorded, as Stage1 and CoilRot both take it: resting on a table, the heel of the
// hand higher than the knuckles, so that the back of the palm slopes while the fingers lie level on the table.
#pragma once

#include <Eigen/Geometry>

#include "geometry/rotation.h"

namespace vx_calib {

/// The palm's slope about the model's x axis, in degrees.
inline constexpr double kOpenPalmRollDeg = -5.0;

/// Where gravity points in the model's frame: out of the back of the hand, tilted by the palm's slope.
inline Eigen::Vector3d open_palm_up() {
  return Eigen::AngleAxisd(kOpenPalmRollDeg * vx::kRadPerDeg, Eigen::Vector3d::UnitX()) * Eigen::Vector3d::UnitY();
}

/// Out of the back of a finger of the open hand, given where gravity points: a level finger's back faces up.
inline Eigen::Vector3d open_finger_up(const Eigen::Vector3d& gravity_up) { return gravity_up; }

}  // namespace vx_calib
