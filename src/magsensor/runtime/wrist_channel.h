// The wrist module with its IMU. It puts out the solved pose even in a disturbed field, only marked, and the last valid
// pose while the hand is still or nothing is solved. It is never predicted.
#pragma once

#include "magsensor/runtime/fused_tracking.h"
#include "magsensor/runtime/pose_memory.h"

namespace velmora_magsensor {

class WristChannel : public ChannelState {
 public:
  WristChannel(vx::Hand hand, const ChannelModelParams& model, ImuStage& imus, StatusLog& log)
      : tracking_(vx::kWrist, hand, model, imus, log) {}

  ChannelPose update_channel(const FrameInput& input, SearchBudget& budget) override;
  ChannelPose replay(uint32_t device_counter, const ImuAttitude& imu) override;
  void setGuardLevel(GuardLevel level) override { tracking_.setGuardLevel(level); }

 private:
  ChannelPose select_channel_output(const Measurement& measurement, FrameTime time);
  void put_out_measured(const PoseRecord& pose, uint32_t device_counter, ChannelPose& out);

  FusedTracking tracking_;
  PoseMemory memory_;
  PositionStore positions_;
  bool output_interfered_ = false;
};

}  // namespace velmora_magsensor
