/*
 * Moves the output between a frozen attitude, a blend and the live attitude, with `follow` setting
 * the state that `next_output` reads.
 */
#include "magsensor/orientation/rigid_segment.h"

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

constexpr int kBlendFrames = 20;

}  // namespace

bool RigidSegmentState::follow(bool rigid, const ImuAttitude& live) {
  if (rigid == active_) return false;
  active_ = rigid;
  if (active_) {
    if (blend_frames_left_ == 0 && live.valid) start_ = vx::normalized_or_identity(live.quat);
    return false;
  }
  blend_frames_left_ = start_ ? kBlendFrames : 0;
  return true;
}

std::optional<Eigen::Quaterniond> RigidSegmentState::next_output(const ImuAttitude& live,
                                                                 const Eigen::Quaterniond& current_output) {
  // Comes before the frozen check: `start_` still holds the attitude that the blend left from, and
  // freezing that would make the output jump back.
  if (active_ && blend_frames_left_ > 0) capture_imu_attitude_offset(current_output);
  if (frozen()) return start_;
  if (!live.valid) {
    blend_frames_left_ = 0;
    return std::nullopt;
  }
  if (blend_frames_left_ == 0) return live.quat;
  --blend_frames_left_;
  // The count is already lowered, so the weights run from 1/20 to 20/20, which is the live
  // attitude.
  return vx::quat_slerp(*start_, live.quat, static_cast<double>(kBlendFrames - blend_frames_left_) / kBlendFrames);
}

void RigidSegmentState::capture_imu_attitude_offset(const Eigen::Quaterniond& current_output) {
  if (!current_output.coeffs().allFinite()) return;
  start_ = vx::normalized_or_identity(current_output);
  blend_frames_left_ = 0;
}

}  // namespace velmora_magsensor
