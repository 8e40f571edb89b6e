// The orientation services of one channel with an IMU, put together.
//
// In every frame with a magnetic solution `detect_mag_interference` comes first. Then, in a clean field,
// `autoHeadingCalibrate` keeps the IMU's heading true; in a disturbed one `imuAttitudeOutput` stands in for the
// magnetic attitude and looks after the heading blindly. `frame` is the runtime's frame number throughout.
#pragma once

#include <cstdint>
#include <optional>

#include "magsensor/field/channel_tracker.h"
#include "magsensor/orientation/attitude_guard.h"
#include "magsensor/orientation/blind_yaw.h"
#include "magsensor/orientation/heading_calibration.h"
#include "magsensor/orientation/imu_stage.h"
#include "magsensor/orientation/interference_check.h"
#include "magsensor/orientation/rigid_segment.h"

namespace velmora_magsensor {

/// The attitude of the tracking solve in the output frame, if there is a finite one.
std::optional<Eigen::Quaterniond> magnetic_attitude(const ChannelSolution& solution);

class ChannelOrientation {
 public:
  ChannelOrientation(int channel, ImuStage& imus, StatusLog& log) : channel_(channel), imus_(imus), log_(log) {}

  const ImuAttitude& imu_attitude() const { return imus_.attitudes()[channel_]; }

  /// Whether a magnetic attitude that contradicts the IMU's counts as interference. It does at first.
  void enable_interference_check(bool enabled);

  /// May set the solution's `interference`, and takes note of it.
  void detect_mag_interference(ChannelSolution& solution);

  void autoHeadingCalibrate(const ChannelSolution& solution, uint32_t frame);

  void attitudeGuard(const ChannelSolution& solution, const std::optional<Eigen::Quaterniond>& last_output,
                     uint32_t frame);
  bool guard_active() const { return guard_.active(); }

  Eigen::Quaterniond apply_heading_correction(const Eigen::Quaterniond& attitude) const {
    return guard_.correction().apply_heading_correction(attitude);
  }

  /// Follows the rigid segments of a disturbed finger, gathers samples in them, and solves at their ends.
  void accumulateBlindYaw(uint32_t frame);

  /// The attitude to put out while the field is disturbed, in place of `current_output`; empty when there is none.
  std::optional<Eigen::Quaterniond> imuAttitudeOutput(const Eigen::Quaterniond& current_output, uint32_t frame);

  /// The same for an earlier sample, whose IMU attitude was `recorded`. Gathers nothing.
  std::optional<Eigen::Quaterniond> replayed_attitude_output(const Eigen::Quaterniond& current_output,
                                                             const ImuAttitude& recorded);

  /// What the position predictor is fed. Needs a valid `imu_attitude`.
  Eigen::Quaterniond attitude_for_prediction() const;

  /// The line that compares the two headings.
  void log_headings(const ChannelSolution& solution, uint32_t frame) const;

 private:
  ChannelLog log_at(uint32_t frame) const { return {log_, channel_, frame}; }
  void adopt_blind_heading();
  std::optional<Eigen::Quaterniond> segment_output(const Eigen::Quaterniond& current_output, const ImuAttitude& imu);

  int channel_;
  ImuStage& imus_;
  StatusLog& log_;

  std::optional<InterferenceCheck> interference_check_ = InterferenceCheck{};
  HeadingCalibration heading_;
  BlindYaw blind_yaw_;
  RigidSegmentState segment_;
  AttitudeGuardState guard_;
};

}  // namespace velmora_magsensor
