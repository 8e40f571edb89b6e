// A loaded channel as the pipeline drives it. There are three kinds: a finger with an IMU, the wrist with an IMU, and
// a channel of either sort that is tracked by the field alone.
//
// The poses they return are in the output frame, but their attitudes are not yet in the output axes.
#pragma once

#include <cstdint>

#include "magsensor/orientation/imu_attitude.h"
#include "magsensor/runtime/guard_level.h"
#include "magsensor/runtime/mag_sample.h"
#include "magsensor/runtime/runtime_frame.h"

namespace velmora_magsensor {

class MlpPredictor;

struct FrameTime {
  uint32_t frame = 0;           ///< The runtime's frame number.
  uint32_t device_counter = 0;  ///< The sample's time on the glove's clock.
};

/// A search of the whole workspace takes far longer than tracking, so a frame has room for one of each kind.
struct SearchBudget {
  bool acquisition = true;
  bool loss_recovery = true;
};

/// What the channels of one frame work on.
struct FrameInput {
  FrameTime time;
  const vx::PerChannel<CouplingMatrix>& coupling;
  const PerImu<ImuBlock>& imu;
};

class ChannelState {
 public:
  ChannelState() = default;
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;
  virtual ~ChannelState() = default;

  /// Solves the sample and decides what to put out.
  virtual ChannelPose update_channel(const FrameInput& input, SearchBudget& budget) = 0;

  /// The pose for a sample that gets no magnetic solve. `imu` is the channel's IMU attitude at that sample.
  virtual ChannelPose replay(uint32_t device_counter, const ImuAttitude& imu) = 0;

  /// After the IMU stage of every sample, whether or not it gets a frame.
  virtual void predictMlpPosition(MlpPredictor& /*predictor*/, FrameTime /*time*/) {}

  /// Whether the output follows the IMU at present, so that replayed samples have something new to show.
  virtual bool wants_every_sample() const { return false; }

  virtual void setGuardLevel(GuardLevel /*level*/) {}
};

}  // namespace velmora_magsensor
