/*
 * Decides what a finger shows: the measured pose, a held one, or a known or predicted position
 * that turns with the IMU. `select` serves samples with a measurement and `replay` those without,
 * while `predictMlpPosition` updates the positions that both fall back on. Each sample leaves
 * three flags for the next: whether the output is interfered, held or bridged. The hold pose in
 * `memory_` links them too, as the last attitude and as the start of a recovery step.
 */
#include "magsensor/runtime/finger_output.h"

#include "geometry/rotation.h"
#include "magsensor/orientation/confidence.h"
#include "magsensor/runtime/output_attitude.h"

namespace velmora_magsensor {

using Eigen::Quaterniond;
using Quality = Measurement::Quality;

ChannelPose FingerOutput::select(const Measurement& measurement, FrameTime time) {
  constexpr int kRecoveryFrames = 80;
  // Only `limit_recovery_step` counts this down, and it runs on measured frames. The count
  // therefore stands while the finger is held or the field is disturbed.
  if (measurement.reanchored) recovery_cooldown_ = kRecoveryFrames;
  ChannelPose out = measurement.quality == Quality::kUsable ? from_usable_pose(measurement, time)
                                                            : without_usable_pose(measurement, time);
  if (!out.valid) fill_missing_channel_pose(time.device_counter, out);
  return out;
}

ChannelPose FingerOutput::replay(uint32_t device_counter, const ImuAttitude& imu) {
  ChannelPose out;
  // Only a finger that is interfered and not bridged has new IMU motion to show between solves.
  // Any other repeats its hold pose.
  if (imu_bridge_active_ || !output_interfered_) {
    memory_.hold_pose(out, device_counter, imu_bridge_active_);
  } else if (stand_in_pose(imu, device_counter, out)) {
    if (const auto attitude = orientation_.replayed_attitude_output(out.quaternion, imu))
      write_pose_attitude(*attitude, out);
  }
  return out;
}

void FingerOutput::predictMlpPosition(int channel, MlpPredictor& predictor, FrameTime time) {
  if (!predictor.can_predict(channel, positions_) || imu_bridge_active_ || !orientation_.imu_attitude().valid) return;
  if (output_interfered_) orientation_.accumulateBlindYaw(time.frame);
  const PredictionInput input = {.device_counter = time.device_counter,
                                 .attitude = orientation_.attitude_for_prediction(),
                                 .output_interfered = output_interfered_,
                                 .output_held = output_held_};
  predictor.predictMlpPosition(channel, input, positions_);
}

FingerOutput::OutputMode FingerOutput::choose_output(const ChannelSolution& solution) const {
  const bool still = solution.fused.still;
  if (solution.interference) return still ? OutputMode::kHeldThroughInterference : OutputMode::kPredicted;
  if (still && recovery_cooldown_ > 0) return OutputMode::kSettlingStill;
  return still && !output_interfered_ ? OutputMode::kHeldStill : OutputMode::kMeasured;
}

ChannelPose FingerOutput::from_usable_pose(const Measurement& measurement, FrameTime time) {
  const ChannelSolution& solution = measurement.solution;
  const OutputMode mode = choose_output(solution);
  ChannelPose out;
  out.confidence = confidence_from_deviation(solution.fused.error);
  if (solution.interference) mark_interfered(out);

  if (mode == OutputMode::kPredicted) {
    put_out_predicted(solution, time, out);
  } else {
    write_pose(solution.fused_output, out);
    if (measurement.position_mm) out.position = *measurement.position_mm;
    if (mode == OutputMode::kMeasured) {
      put_out_measured(solution, time, out);
    } else {
      put_out_held(mode, solution, time, out);
    }
  }

  // The flags change only after the mode is chosen, because `choose_output` needs the interference
  // of the previous frame.
  output_interfered_ = solution.interference;
  output_held_ = mode != OutputMode::kMeasured && mode != OutputMode::kPredicted;
  // Settling leaves the bridge as it was: a finger bridged through interference stays bridged
  // while it settles, until a measured or predicted frame ends it.
  if (mode != OutputMode::kSettlingStill) imu_bridge_active_ = mode == OutputMode::kHeldThroughInterference;
  return out;
}

/// Gives a pose only in a disturbed field; in a clean one that is left to `fill_missing_channel_pose`.
ChannelPose FingerOutput::without_usable_pose(const Measurement& measurement, FrameTime time) {
  const ChannelSolution& solution = measurement.solution;
  const bool solved = measurement.quality != Quality::kNoPose;
  ChannelPose out;
  out.interference = solution.interference || output_interfered_;
  if (solved) {
    out.confidence = solution.interference ? 0.0F : confidence_from_deviation(solution.fused.error);
    // `out.interference` already includes the old flag, so this can set it but not clear it. Only
    // a usable pose in a clean field does that, in `from_usable_pose`.
    output_interfered_ = out.interference;
  }

  // A still finger without a solve keeps its last pose, as following the IMU would gain nothing.
  // One that moves goes on to `follow_imu`.
  const bool bridged = !solved && solution.interference && solution.fused.still;
  if (bridged) memory_.hold_pose(out, time.device_counter, true);
  const bool follows_imu = out.interference && !bridged && follow_imu(time, out);
  if (out.valid) output_interfered_ = true;
  if (!solved) output_held_ = solution.fused.still && !follows_imu;
  return out;
}

/// `out` comes with the measured pose.
void FingerOutput::put_out_measured(const ChannelSolution& solution, FrameTime time, ChannelPose& out) {
  out.velocity = memory_.estimate_velocity(out.position, time.device_counter);
  orientation_.autoHeadingCalibrate(solution, time.frame);
  // The guard runs before `write_measured_attitude`, which asks whether it is active, and before
  // the new pose is stored, so that it compares with the previous attitude.
  orientation_.attitudeGuard(solution, last_attitude(), time.frame);
  write_measured_attitude(solution, out);
  // Has to precede both stores. The next step starts from the position stored here, so storing the
  // unlimited one would let the finger jump after all.
  if (recovery_cooldown_ > 0) limit_recovery_step(out);

  positions_.store_measured(out.position, time.device_counter);
  memory_.store_hold_pose(out, time.device_counter);
}

/// `out` comes with the measured pose, which stays when there is nothing to hold yet.
void FingerOutput::put_out_held(OutputMode mode, const ChannelSolution& solution, FrameTime time, ChannelPose& out) {
  const bool held = memory_.hold_pose(out, time.device_counter, solution.interference);
  if (const auto magnetic = magnetic_attitude(solution); magnetic && !held && mode == OutputMode::kHeldStill)
    write_pose_attitude(vx::normalized_or_identity(*magnetic), out);

  orientation_.autoHeadingCalibrate(solution, time.frame);
  // A settling finger has not yet moved to the measured position, so the position it holds is not
  // recorded as a measurement.
  if (mode != OutputMode::kSettlingStill) positions_.store_measured(out.position, time.device_counter);
  memory_.store_hold_pose(out, time.device_counter);
}

void FingerOutput::put_out_predicted(const ChannelSolution& solution, FrameTime time, ChannelPose& out) {
  orientation_.attitudeGuard(solution, last_attitude(), time.frame);
  orientation_.accumulateBlindYaw(time.frame);
  // `imu_only_pose` has already stored this pose, but before `follow_imu` steadied its attitude.
  // Storing it again makes the attitude that is put out the reference for the next sample.
  if (follow_imu(time, out)) memory_.store_hold_pose(out, time.device_counter);
}

void FingerOutput::write_measured_attitude(const ChannelSolution& solution, ChannelPose& out) const {
  const ImuAttitude& imu = orientation_.imu_attitude();
  const std::optional<Quaterniond> last = last_attitude();
  // While the guard is active a valid IMU attitude takes the place of the magnetic one.
  const std::optional<Quaterniond> source =
      orientation_.guard_active() && imu.valid ? imu.quat : magnetic_attitude(solution);

  // The last attitude has been through the output stage before, so it is repeated without another
  // heading correction.
  if (solution.fused.still && last) {
    write_pose_attitude(*last, out);
  } else if (source) {
    // q and −q are the same attitude, but whoever differentiates or interpolates the output needs a steady sign.
    const Quaterniond attitude = orientation_.apply_heading_correction(*source);
    write_pose_attitude(last ? vx::aligned_with(attitude, *last) : attitude, out);
  } else {
    write_imu_attitude(imu, out);
  }
}

void FingerOutput::write_imu_attitude(const ImuAttitude& imu, ChannelPose& out) const {
  if (imu.valid) write_pose_attitude(orientation_.apply_heading_correction(imu.quat), out);
}

// Closes the gap to the measured position by at most 4 mm a frame. From a held 0 mm to a measured
// 10 mm the output goes 4, 8, 10; the first two steps report 4 / 0.01 = 400 mm/s, and the last, at
// 2 mm, keeps its estimated velocity.
void FingerOutput::limit_recovery_step(ChannelPose& out) {
  constexpr double kMaxStepMm = 4.0;
  constexpr double kStepDurationS = 0.01;
  --recovery_cooldown_;
  if (!memory_.held_pose()) return;
  const Eigen::Vector3d& from_mm = memory_.held_pose()->position;
  if ((out.position - from_mm).norm() <= kMaxStepMm) return;
  const Eigen::Vector3d step_mm = kMaxStepMm * (out.position - from_mm).normalized();
  out.position = from_mm + step_mm;
  out.velocity = step_mm / kStepDurationS;
}

/// The last or the predicted position with the IMU's attitude. False, with nothing written, without a position.
bool FingerOutput::imu_only_pose(const ImuAttitude& imu, uint32_t device_counter, ChannelPose& out) {
  if (!positions_.last_position()) return false;
  out.position = *positions_.last_position();
  out.velocity = positions_.last_velocity();
  out.valid = true;
  mark_interfered(out);
  // Without an IMU attitude, as in the two smaller stream formats, the finger stays turned as it was.
  if (const std::optional<Quaterniond> last = last_attitude(); last && !imu.valid) write_pose_attitude(*last, out);
  write_imu_attitude(imu, out);
  memory_.store_hold_pose(out, device_counter);
  output_held_ = false;
  return true;
}

/// The best there is in a disturbed field, marked as interference.
bool FingerOutput::stand_in_pose(const ImuAttitude& imu, uint32_t device_counter, ChannelPose& out) {
  // The order is the preference: the hold pose serves only when there is no position, and
  // `imu_only_pose` has then left `out` untouched.
  return imu_only_pose(imu, device_counter, out) || memory_.hold_pose(out, device_counter, true);
}

/// The stand-in pose of the current sample, with its attitude steadied through rigid motion.
bool FingerOutput::follow_imu(FrameTime time, ChannelPose& out) {
  if (!stand_in_pose(orientation_.imu_attitude(), time.device_counter, out)) return false;
  if (const auto attitude = orientation_.imuAttitudeOutput(out.quaternion, time.frame))
    write_pose_attitude(*attitude, out);
  return true;
}

void FingerOutput::fill_missing_channel_pose(uint32_t device_counter, ChannelPose& out) {
  if (!out.interference && !output_interfered_) {
    memory_.hold_pose(out, device_counter, false);
  } else if (stand_in_pose(orientation_.imu_attitude(), device_counter, out)) {
    output_interfered_ = true;
  }
}

// Empty until a first pose has been stored, so callers must cope without a reference.
std::optional<Quaterniond> FingerOutput::last_attitude() const {
  return memory_.held_pose() ? std::optional(memory_.held_pose()->quaternion) : std::nullopt;
}

}  // namespace velmora_magsensor
