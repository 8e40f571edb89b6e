/*
 * Turns one sample into the wrist's pose: the tracker measures, the disturbance flag is brought up
 * to date, and then the output is chosen. What is put out feeds the pose memory and the position
 * store, which the next measurement is given. A replayed sample is not measured and only repeats
 * the last valid pose.
 */
#include "magsensor/runtime/wrist_channel.h"

#include "geometry/rotation.h"
#include "magsensor/orientation/confidence.h"
#include "magsensor/runtime/output_attitude.h"

namespace velmora_magsensor {

ChannelPose WristChannel::update_channel(const FrameInput& input, SearchBudget& budget) {
  const std::optional<Measurement> measurement = tracking_.measure(input, budget, positions_, output_interfered_);
  if (!measurement) return {};

  // Only a usable pose ends a disturbance.
  const bool still_interfered = output_interfered_ && measurement->quality == Measurement::Quality::kUnusable;
  // Updated before the output is chosen, which reads it. An undisturbed but unusable sample leaves
  // the flag as it was.
  output_interfered_ = measurement->solution.interference || still_interfered;
  return select_channel_output(*measurement, input.time);
}

ChannelPose WristChannel::replay(uint32_t device_counter, const ImuAttitude& /*imu*/) {
  ChannelPose out;
  memory_.recall_last_valid_pose(out, device_counter, output_interfered_);
  return out;
}

ChannelPose WristChannel::select_channel_output(const Measurement& measurement, FrameTime time) {
  const ChannelSolution& solution = measurement.solution;
  const uint32_t now = time.device_counter;
  ChannelPose out;
  out.confidence = confidence_from_deviation(solution.fused.error);
  if (output_interfered_) mark_interfered(out);

  const bool resting = solution.fused.still && measurement.quality != Measurement::Quality::kUnusable;
  const std::optional<Eigen::Quaterniond> attitude = magnetic_attitude(solution);
  // The recall fails while there is no valid pose yet; a hand that is still from the start then
  // gets its measured pose instead.
  if (resting && memory_.recall_last_valid_pose(out, now, output_interfered_)) {
    positions_.store_measured(out.position, now);
    tracking_.orientation().autoHeadingCalibrate(solution, time.frame);
  } else if (measurement.position_mm && attitude) {
    put_out_measured({.position = *measurement.position_mm, .quat = *attitude}, now, out);
  } else {
    memory_.recall_last_valid_pose(out, now, output_interfered_);
  }
  return out;
}

void WristChannel::put_out_measured(const PoseRecord& pose, uint32_t device_counter, ChannelPose& out) {
  write_pose(pose, out);
  write_pose_attitude(vx::normalized_or_identity(pose.quat), out);
  // Must precede `store_hold_pose`: once the new pose is the hold pose, the step from it would be
  // zero.
  out.velocity = memory_.estimate_velocity(out.position, device_counter);
  memory_.store_last_valid_pose(out);
  memory_.store_hold_pose(out, device_counter);
  positions_.store_measured(out.position, device_counter);
}

}  // namespace velmora_magsensor
