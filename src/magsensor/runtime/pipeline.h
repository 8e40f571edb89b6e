// From the bytes of one read to frames: everything of the runtime that starts afresh when channels are loaded.
//
// Every sample goes through the IMU stage, but only the newest of a read gets the costly magnetic solve and a frame.
// While a finger follows its IMU, the earlier samples get frames too, replayed from what is at hand.
#pragma once

#include <memory>
#include <vector>

#include "magsensor/orientation/imu_stage.h"
#include "magsensor/runtime/channel_state.h"
#include "magsensor/runtime/frame_decoder.h"

namespace velmora_magsensor {

class Pipeline {
 public:
  Pipeline(vx::Hand hand, MlpPredictor& predictor, StatusLog& log);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  void registerChannel(int channel, const ChannelModelParams& model, GuardLevel level);
  void setGuardLevel(GuardLevel level);
  void processBytes(vx::ByteView bytes, std::vector<RuntimeFrame>& frames);

 private:
  /// A sample with the IMU attitudes as they were right after it.
  struct BufferedSample {
    MagSample sample;
    vx::PerChannel<ImuAttitude> attitudes;
  };

  bool replay_wanted() const;
  void processImuSample(const MagSample& sample);
  RuntimeFrame begin_frame(const MagSample& sample);
  RuntimeFrame buildFrame(const MagSample& sample, uint32_t batch_index);
  RuntimeFrame replay_frame(const BufferedSample& entry);

  vx::Hand hand_;
  MlpPredictor& predictor_;
  StatusLog& log_;

  FrameDecoder decoder_;
  ImuStage imus_;
  vx::PerChannel<std::unique_ptr<ChannelState>> channels_;  ///< Null where none is loaded.
  std::vector<BufferedSample> buffered_;
  uint32_t frame_counter_ = 0;
};

}  // namespace velmora_magsensor
