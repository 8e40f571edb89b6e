// The two fixed rotations between the hardware's axes and the hand model's:
//   p' = R_source·p,   R' = R_source·R·R_coil.
#pragma once

#include <Eigen/Core>
#include <string_view>

#include "base/result.h"
#include "geometry/pose.h"

namespace vx_ik {

struct AxisMap {
  Eigen::Matrix3d R_source_hw_to_urdf = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d R_coil_body_hw_to_urdf = Eigen::Matrix3d::Identity();

  /// `source` is the JSON text itself if `is_json_text`, and otherwise a file's path.
  static vx::Result<AxisMap> from_json(std::string_view source);

  /// The orientation may have any norm, and comes out as a unit quaternion of either sign.
  vx::Pose apply(const vx::Pose& coil) const;

  /// The same for a position in millimetres, as it is tracked and recorded. The result is in metres.
  vx::Pose apply_recorded(const vx::Pose& coil_mm) const;
};

/// Whether `source` begins with '{' after any blanks and line ends.
bool is_json_text(std::string_view source);

/// The built-in JSON text.
std::string_view embedded_fnim_json();

/// The first nine numbers after `"key": [`, row by row, however they are bracketed. A scanner, not a JSON parser.
vx::Result<Eigen::Matrix3d> read_json_matrix3(std::string_view text, std::string_view key);

}  // namespace vx_ik
