/*
 * Turns the bytes of one read into frames. Every decoded sample first runs through the IMU stage
 * and the channels' position prediction, and is buffered with the attitudes of that moment. Then
 * the newest sample gets a full update of its channels, while the earlier ones are either replayed
 * as frames of their own or merely counted. Channels without a registered state keep the default
 * pose.
 */
#include "magsensor/runtime/pipeline.h"

#include <algorithm>

#include "magsensor/runtime/finger_channel.h"
#include "magsensor/runtime/magnetic_channel.h"
#include "magsensor/runtime/output_attitude.h"
#include "magsensor/runtime/wrist_channel.h"

namespace velmora_magsensor {

Pipeline::Pipeline(vx::Hand hand, MlpPredictor& predictor, StatusLog& log)
    : hand_(hand), predictor_(predictor), log_(log) {
  constexpr size_t kSamplesOfALongRead = 32;
  buffered_.reserve(kSamplesOfALongRead);
}

void Pipeline::registerChannel(int channel, const ChannelModelParams& model, GuardLevel level) {
  std::unique_ptr<ChannelState>& state = channels_[channel];
  if (!model.has_imu_R_ic) {
    state = std::make_unique<MagneticChannel>(channel, hand_, model);
  } else if (channel == vx::kWrist) {
    state = std::make_unique<WristChannel>(hand_, model, imus_, log_);
  } else {
    state = std::make_unique<FingerChannel>(channel, hand_, model, imus_, log_);
  }
  // setGuardLevel() reaches only the channels that exist when it is called, so a new state is
  // given its level here. Registering a channel again replaces its state.
  state->setGuardLevel(level);
  imus_.add_channel(channel, model);
}

void Pipeline::setGuardLevel(GuardLevel level) {
  for (const auto& state : channels_) {
    if (state) state->setGuardLevel(level);
  }
}

void Pipeline::processBytes(vx::ByteView bytes, std::vector<RuntimeFrame>& frames) {
  decoder_.feed(bytes);
  buffered_.clear();
  while (const std::optional<MagSample> sample = decoder_.take()) {
    processImuSample(*sample);
    // The attitudes are stored per sample because the IMU stage will have run to the end of the
    // batch before the first replay.
    buffered_.push_back({*sample, imus_.attitudes()});
  }
  if (buffered_.empty()) return;

  // The return above guarantees at least one entry; with none, the size minus one would wrap
  // around.
  const std::span earlier(buffered_.data(), buffered_.size() - 1);
  const bool replay = replay_wanted();
  if (replay) {
    for (const BufferedSample& entry : earlier) frames.push_back(replay_frame(entry));
  }
  // Five samples in a read give five frames with replay, the last with batch index 0. Without
  // replay they give one frame with batch index 4.
  frames.push_back(buildFrame(buffered_.back().sample, replay ? 0 : static_cast<uint32_t>(earlier.size())));
}

bool Pipeline::replay_wanted() const {
  return std::ranges::any_of(channels_, [](const auto& state) { return state && state->wants_every_sample(); });
}

void Pipeline::processImuSample(const MagSample& sample) {
  imus_.processImuSample(sample.imu_blocks(), log_, frame_counter_);
  for (const auto& state : channels_) {
    // The frame counter does not advance between the samples of a read, so only the device counter
    // tells their times apart.
    if (state) state->predictMlpPosition(predictor_, {frame_counter_, sample.device_counter});
  }
}

RuntimeFrame Pipeline::begin_frame(const MagSample& sample) {
  const std::optional<Eigen::Quaterniond> tx_quat = imus_.bank().txQuat6D();
  return {.seq = ++frame_counter_,
          .seq_ext = sample.seq_ext,
          .channels = {},
          .imu = sample.imu_blocks(),
          .tx_quat = tx_quat.value_or(Eigen::Quaterniond::Identity()),
          .tx_quat_valid = tx_quat.has_value(),
          .imu_primary = sample.imu_primary,
          .battery_percent = sample.battery_percent()};
}

RuntimeFrame Pipeline::buildFrame(const MagSample& sample, uint32_t batch_index) {
  RuntimeFrame frame = begin_frame(sample);
  frame.batch_index = batch_index;
  const FrameInput input = {{frame.seq, sample.device_counter}, sample.coupling, frame.imu};
  // One budget serves the whole frame, so channels with lower numbers have first claim on it.
  SearchBudget budget;
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    if (channels_[channel]) frame.channels[channel] = channels_[channel]->update_channel(input, budget);
  }
  // This has to follow the channel updates, which work with the IMU vectors in their original
  // axes.
  compute_output_euler(frame);
  return frame;
}

RuntimeFrame Pipeline::replay_frame(const BufferedSample& entry) {
  RuntimeFrame frame = begin_frame(entry.sample);
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    // No coupling is passed on: a replayed pose rests on the channel's own state, the sample's
    // time and the attitude stored with it.
    if (channels_[channel])
      frame.channels[channel] = channels_[channel]->replay(entry.sample.device_counter, entry.attitudes[channel]);
  }
  compute_output_euler(frame);
  return frame;
}

}  // namespace velmora_magsensor
