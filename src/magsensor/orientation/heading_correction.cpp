/*
 * Carries a new attitude source onto the last output by a rotation that is fixed once, multiplied
 * from the left, and then faded to identity while the frame counter runs.
 */
#include "magsensor/orientation/heading_correction.h"

#include "base/smoothstep.h"
#include "geometry/rotation.h"

namespace velmora_magsensor {

using Eigen::Quaterniond;
using vx::normalized_or_identity;

bool HeadingCorrection::align_heading(const Quaterniond& source, const std::optional<Quaterniond>& last_output,
                                      int blend_frames) {
  constexpr double kMinJumpDeg = 0.5;
  *this = {};
  // The negated comparison also turns away a NaN angle, and the reset above leaves no correction
  // running on this return.
  if (!last_output || !(vx::quat_angle_deg(*last_output, source) >= kMinJumpDeg)) return false;
  target_ = applied_ = normalized_or_identity(*last_output) * normalized_or_identity(source).conjugate();
  blend_frames_ = blend_frames;
  return active();
}

void HeadingCorrection::fade() {
  if (!active()) return;
  // With four blend frames, t runs 0.25, 0.5, 0.75, 1, and the fourth call also makes `active`
  // false.
  const double t = static_cast<double>(++blend_count_) / blend_frames_;
  applied_ = vx::quat_slerp(target_, Quaterniond::Identity(), vx::smoothstep(t));
}

Quaterniond HeadingCorrection::apply_heading_correction(const Quaterniond& attitude) const {
  const Quaterniond unit = normalized_or_identity(attitude);
  return active() ? normalized_or_identity(applied_ * unit) : unit;
}

}  // namespace velmora_magsensor
