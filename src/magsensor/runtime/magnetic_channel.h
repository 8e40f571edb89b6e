// A channel whose calibration has no IMU. It puts out the solved pose, or repeats the last one; it knows nothing of
// interference, and its confidence is always 1.
#pragma once

#include <optional>

#include "magsensor/field/track_pose.h"
#include "magsensor/runtime/channel_state.h"
#include "magsensor/runtime/pose_memory.h"

namespace velmora_magsensor {

class MagneticChannel : public ChannelState {
 public:
  MagneticChannel(int channel, vx::Hand hand, const ChannelModelParams& model);

  ChannelPose update_channel(const FrameInput& input, SearchBudget& budget) override;
  ChannelPose replay(uint32_t device_counter, const ImuAttitude& imu) override;

 private:
  std::optional<PoseRecord> solve(const CouplingMatrix& coupling);
  ChannelPose repeat_last_pose(uint32_t device_counter);

  int channel_;
  vx::Hand hand_;
  ChannelModelParams model_;
  PoseSolverState solver_;
  PoseMemory memory_;
};

}  // namespace velmora_magsensor
