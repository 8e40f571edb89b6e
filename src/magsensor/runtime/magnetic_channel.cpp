/*
 * Solves the coupling afresh for each frame, moves a solution from the wrong hemisphere to its
 * mirror image, and stores the accepted pose in memory_. When there is no acceptable pose, and in
 * every replay, the output comes from that memory instead.
 */
#include "magsensor/runtime/magnetic_channel.h"

#include "base/clock.h"
#include "magsensor/runtime/hemisphere.h"
#include "magsensor/runtime/output_attitude.h"

namespace velmora_magsensor {

MagneticChannel::MagneticChannel(int channel, vx::Hand hand, const ChannelModelParams& model)
    : channel_(channel), hand_(hand), model_(model) {
  prepare_field_model(solver_, model, vx::kSampleRateHz);
}

ChannelPose MagneticChannel::update_channel(const FrameInput& input, SearchBudget& /*budget*/) {
  const uint32_t now = input.time.device_counter;
  const std::optional<PoseRecord> solved = solve(input.coupling[channel_]);
  if (!solved) return repeat_last_pose(now);

  ChannelPose out;
  write_pose(*solved, out);
  // Velocity is estimated before the new pose is stored, while the memory still ends at an earlier
  // one.
  out.velocity = memory_.estimate_velocity(out.position, now);
  memory_.store_last_valid_pose(out);
  // Both stores are kept up because repeat_last_pose() uses the first for the wrist and this one
  // for the other channels.
  memory_.store_hold_pose(out, now);
  return out;
}

ChannelPose MagneticChannel::replay(uint32_t device_counter, const ImuAttitude& /*imu*/) {
  return repeat_last_pose(device_counter);
}

std::optional<PoseRecord> MagneticChannel::solve(const CouplingMatrix& coupling) {
  const TrackResult track = track_pose(solver_, coupling * model_.R_ortho);
  if (!track.valid) return std::nullopt;

  PoseRecord pose = pose_to_output_mm(track, model_.T_pos_rigid, model_.R_att_rigid);
  if (!pose.position.allFinite()) return std::nullopt;
  if (!in_wrong_hemisphere(channel_, hand_, pose.position)) return pose;

  const Eigen::Vector3d mirrored_m = -track.position;
  // Only the position is mirrored; the attitude stays as solved.
  pose.position = point_to_output_mm(model_.T_pos_rigid, mirrored_m);
  if (!mirror_image_usable(channel_, hand_, pose.position)) return std::nullopt;
  // The solver is moved only after the mirror image has been accepted, and it takes the position
  // from before the output transform.
  reset_track_quality(solver_, mirrored_m);
  return pose;
}

ChannelPose MagneticChannel::repeat_last_pose(uint32_t device_counter) {
  ChannelPose out;
  if (channel_ == vx::kWrist) {
    memory_.recall_last_valid_pose(out, device_counter, false);
  } else {
    memory_.hold_pose(out, device_counter, false);
  }
  return out;
}

}  // namespace velmora_magsensor
