// Finds the sample frames in the glove's byte stream, however the reads cut it, and queues their samples.
//
// Noise, other frames and frames with a wrong CRC are dropped without a word. No byte is looked at twice: after a
// failure the search goes on with the next one, so a stray 0xAA right before a frame costs that frame.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "magsensor/runtime/mag_sample.h"
#include "protocol/glove_frame.h"

namespace velmora_magsensor {

class FrameDecoder {
 public:
  /// Beyond this many samples the oldest are lost.
  static constexpr size_t kQueueCapacity = 512;

  void feed(vx::ByteView bytes);

  /// The oldest queued sample.
  std::optional<MagSample> take();

 private:
  static constexpr size_t kMaxPayloadSize = 512;

  void feed(uint8_t byte);
  size_t payload_size() const { return vx::load_le<uint16_t>(frame_, vx::kFrameLengthOffset); }
  void complete_frame();
  uint32_t extend_sequence(std::optional<uint16_t> seq);
  void enqueue(const MagSample& sample);

  std::array<uint8_t, kMaxPayloadSize + vx::kFrameOverhead> frame_{};
  size_t received_ = 0;

  std::optional<uint16_t> last_seq_;
  uint32_t seq_ext_ = 0;

  std::vector<MagSample> ring_ = std::vector<MagSample>(kQueueCapacity);
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace velmora_magsensor
