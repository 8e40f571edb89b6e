// A finger with an IMU: its tracking, and the choice of what it shows.
#pragma once

#include "magsensor/runtime/finger_output.h"
#include "magsensor/runtime/fused_tracking.h"

namespace velmora_magsensor {

// Joins one finger's tracking to its output stage. A sample is measured with the positions and the
// interference state that the output left after earlier samples, and the output then turns the
// measurement into a pose. The output works on the orientation that belongs to the tracking.
class FingerChannel : public ChannelState {
 public:
  FingerChannel(int channel, vx::Hand hand, const ChannelModelParams& model, ImuStage& imus, StatusLog& log)
      : channel_(channel), tracking_(channel, hand, model, imus, log), output_(tracking_.orientation()) {}

  ChannelPose update_channel(const FrameInput& input, SearchBudget& budget) override {
    const std::optional<Measurement> measurement =
        tracking_.measure(input, budget, output_.positions(), output_.output_interfered());
    if (!measurement) return {};
    ChannelPose pose = output_.select(*measurement, input.time);
    // Comes after `select`, which may run the heading calibration for this frame.
    tracking_.orientation().log_headings(measurement->solution, input.time.frame);
    return pose;
  }

  ChannelPose replay(uint32_t device_counter, const ImuAttitude& imu) override {
    return output_.replay(device_counter, imu);
  }

  void predictMlpPosition(MlpPredictor& predictor, FrameTime time) override {
    output_.predictMlpPosition(channel_, predictor, time);
  }

  bool wants_every_sample() const override { return output_.output_interfered(); }
  void setGuardLevel(GuardLevel level) override { tracking_.setGuardLevel(level); }

 private:
  int channel_;
  // Must stay declared before `output_`, which is constructed from its `orientation()`: members
  // are initialised in the order of declaration.
  FusedTracking tracking_;
  FingerOutput output_;
};

}  // namespace velmora_magsensor
