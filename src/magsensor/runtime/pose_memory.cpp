/*
 * Keeps the two fallback poses and the time of the last output. The recall copies the last valid
 * pose over the hold pose before putting it out, so the next velocity is taken from what was
 * really shown.
 */
#include "magsensor/runtime/pose_memory.h"

#include "magsensor/orientation/position_store.h"
#include "magsensor/runtime/output_attitude.h"

namespace velmora_magsensor {
namespace {

bool usable(const ChannelPose& pose) {
  return pose.valid && pose.position.allFinite() && pose.quaternion.coeffs().allFinite();
}

}  // namespace

void PoseMemory::store_hold_pose(const ChannelPose& pose, uint32_t device_counter) {
  if (!usable(pose)) return;
  held_pose_ = pose;
  hold_timestamp_ = device_counter;
}

// Stored at rest: after a recall the smoothing in `estimate_velocity` would otherwise blend in the
// speed from before the gap.
void PoseMemory::store_last_valid_pose(const ChannelPose& pose) {
  if (!usable(pose)) return;
  last_valid_pose_ = pose;
  last_valid_pose_->velocity.setZero();
}

bool PoseMemory::hold_pose(ChannelPose& out, uint32_t device_counter, bool marked) {
  if (!held_pose_) return false;
  write_pose({held_pose_->position, held_pose_->euler_deg, held_pose_->quaternion}, out);
  out.velocity.setZero();
  if (marked) mark_interfered(out);
  hold_timestamp_ = device_counter;
  return true;
}

bool PoseMemory::recall_last_valid_pose(ChannelPose& out, uint32_t device_counter, bool marked) {
  if (last_valid_pose_) held_pose_ = last_valid_pose_;
  return hold_pose(out, device_counter, marked);
}

Eigen::Vector3d PoseMemory::estimate_velocity(const Eigen::Vector3d& position_mm, uint32_t device_counter) const {
  constexpr double kNewShare = 0.35;
  const std::optional<double> interval_s = velocity_interval_s(hold_timestamp_, device_counter);
  if (!held_pose_ || !interval_s || !position_mm.allFinite()) return Eigen::Vector3d::Zero();
  // With 100 mm/s held, a step of 2 mm in 0.01 s gives 0.35 * 200 + 0.65 * 100 = 135 mm/s.
  return kNewShare * (position_mm - held_pose_->position) / *interval_s + (1 - kNewShare) * held_pose_->velocity;
}

}  // namespace velmora_magsensor
