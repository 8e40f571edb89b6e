/*
 * Builds one frame at a time in frame_, a byte per call, with received_ as the parser's only
 * state: sync bytes first, then the header, then as many bytes as the header's length field asks
 * for. A frame whose CRC matches is decoded, numbered and put in a ring that take() empties from
 * the oldest end.
 */
#include "magsensor/runtime/frame_decoder.h"

namespace velmora_magsensor {

void FrameDecoder::feed(vx::ByteView bytes) {
  for (const uint8_t byte : bytes) feed(byte);
}

std::optional<MagSample> FrameDecoder::take() {
  if (count_ == 0) return std::nullopt;
  const MagSample& oldest = ring_[head_];
  head_ = (head_ + 1) % kQueueCapacity;
  --count_;
  return oldest;
}

void FrameDecoder::feed(uint8_t byte) {
  frame_[received_++] = byte;
  if (received_ <= vx::kGloveSync.size()) {
    if (byte != vx::kGloveSync[received_ - 1]) received_ = 0;
  } else if (received_ == vx::kFrameHeaderSize) {
    if (payload_size() == 0 || payload_size() > kMaxPayloadSize) received_ = 0;
  } else if (received_ == payload_size() + vx::kFrameOverhead) {
    complete_frame();
    received_ = 0;
  }
}

void FrameDecoder::complete_frame() {
  const vx::ByteView frame(frame_.data(), received_);
  if (!vx::frame_crc_matches(frame)) return;
  std::optional<MagSample> sample = decode_sample(vx::load_le<uint16_t>(frame, vx::kFrameCommandOffset),
                                                  frame.subspan(vx::kFrameHeaderSize, payload_size()));
  if (!sample) return;
  sample->seq_ext = extend_sequence(sample->seq);
  enqueue(*sample);
}

uint32_t FrameDecoder::extend_sequence(std::optional<uint16_t> seq) {
  // The difference wraps in 16 bits, so 65534 followed by 1 adds 3. The first sample leaves the
  // count at 0.
  if (last_seq_) seq_ext_ += seq ? static_cast<uint16_t>(*seq - *last_seq_) : 1;
  last_seq_ = seq.value_or(0);
  return seq_ext_;
}

void FrameDecoder::enqueue(const MagSample& sample) {
  if (count_ == kQueueCapacity) take();
  ring_[(head_ + count_++) % kQueueCapacity] = sample;
}

}  // namespace velmora_magsensor
