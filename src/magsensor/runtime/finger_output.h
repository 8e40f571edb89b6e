// What a finger with an IMU shows, given what its tracker found.
//
// In a clean field that is the measured pose, held while the hand is still. In a disturbed one it is the IMU's attitude
// at the last or the predicted position, marked as interference. Afterwards the position walks back to the measured one
// in limited steps.
#pragma once

#include <optional>

#include "magsensor/orientation/mlp_predictor.h"
#include "magsensor/runtime/fused_tracking.h"
#include "magsensor/runtime/pose_memory.h"

namespace velmora_magsensor {

class FingerOutput {
 public:
  explicit FingerOutput(ChannelOrientation& orientation) : orientation_(orientation) {}

  ChannelPose select(const Measurement& measurement, FrameTime time);
  ChannelPose replay(uint32_t device_counter, const ImuAttitude& imu);

  /// Moves the position that stands in for the measured one.
  void predictMlpPosition(int channel, MlpPredictor& predictor, FrameTime time);

  const PositionStore& positions() const { return positions_; }
  bool output_interfered() const { return output_interfered_; }

 private:
  enum class OutputMode { kMeasured, kHeldStill, kSettlingStill, kPredicted, kHeldThroughInterference };

  OutputMode choose_output(const ChannelSolution& solution) const;
  ChannelPose from_usable_pose(const Measurement& measurement, FrameTime time);
  ChannelPose without_usable_pose(const Measurement& measurement, FrameTime time);

  void put_out_measured(const ChannelSolution& solution, FrameTime time, ChannelPose& out);
  void put_out_held(OutputMode mode, const ChannelSolution& solution, FrameTime time, ChannelPose& out);
  void put_out_predicted(const ChannelSolution& solution, FrameTime time, ChannelPose& out);

  void write_measured_attitude(const ChannelSolution& solution, ChannelPose& out) const;
  void write_imu_attitude(const ImuAttitude& imu, ChannelPose& out) const;
  void limit_recovery_step(ChannelPose& out);
  bool imu_only_pose(const ImuAttitude& imu, uint32_t device_counter, ChannelPose& out);
  bool stand_in_pose(const ImuAttitude& imu, uint32_t device_counter, ChannelPose& out);
  bool follow_imu(FrameTime time, ChannelPose& out);
  void fill_missing_channel_pose(uint32_t device_counter, ChannelPose& out);
  std::optional<Eigen::Quaterniond> last_attitude() const;

  ChannelOrientation& orientation_;
  PoseMemory memory_;
  PositionStore positions_;
  int recovery_cooldown_ = 0;  ///< Measured frames that are still to move in limited steps.

  // Of the last output.
  bool output_interfered_ = false;
  bool output_held_ = false;        ///< It was held because the hand was still.
  bool imu_bridge_active_ = false;  ///< A still hand was disturbed, and has not moved since.
};

}  // namespace velmora_magsensor
