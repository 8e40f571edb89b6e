// The axis about which something turns back and forth. An axis has no sign: either direction may be returned.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <span>

namespace vx_calib {

/// The unit vector, or zero for a vector that has next to no length.
Eigen::Vector3d unit_or_zero(const Eigen::Vector3d& vector);

/// `axis` or its opposite, whichever has x ≥ 0.
Eigen::Vector3d toward_positive_x(const Eigen::Vector3d& axis);

/// The unit direction in which the vectors spread most about their mean; the x axis when they do not spread at all.
Eigen::Vector3d dominant_axis(std::span<const Eigen::Vector3d> vectors);

/// The dominant axis of the turns between neighbouring orientations, in the frame that `base_rotation` leads into.
/// Zero when nothing turns.
Eigen::Vector3d pose_axis(std::span<const Eigen::Quaterniond> orientations, const Eigen::Matrix3d& base_rotation);

}  // namespace vx_calib
