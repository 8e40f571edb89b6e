#include "magsensor/runtime/frame_decoder.h"

#include <gmock/gmock.h>

#include <numeric>

#include "protocol/commands.h"
#include "support/numeric.h"

namespace velmora_magsensor {
namespace {

using testing::ElementsAre;
using vx::Bytes;
using vx_test::near;

/// Every 16-bit word holds its own byte offset.
Bytes counting_payload(vx::SampleFormat format) {
  Bytes payload;
  while (payload.size() < format.payload_size) vx::append_le<uint16_t>(payload, payload.size());
  return payload;
}

Bytes frame_with_seq(uint16_t seq, vx::SampleFormat format = vx::kFullSample) {
  Bytes payload(format.payload_size);
  vx::store_le<uint32_t>(payload, 0, seq);
  vx::store_le<uint16_t>(payload, 4, seq);
  return vx::build_glove_frame(vx::kGloveSync, format.command, payload);
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) vx::append(all, part);
  return all;
}

std::vector<uint32_t> drain(FrameDecoder& decoder, uint32_t MagSample::*field = &MagSample::device_counter) {
  std::vector<uint32_t> values;
  while (const std::optional<MagSample> sample = decoder.take()) values.push_back((*sample).*field);
  return values;
}

TEST(SamplePayload, FullFrame) {
  Bytes payload = counting_payload(vx::kFullSample);
  vx::store_le<int16_t>(payload, 6, -20);
  const MagSample sample = decode_sample(10002, payload).value();
  EXPECT_EQ(sample.device_counter, 0x00020000U);
  EXPECT_EQ(sample.seq, 4);
  EXPECT_TRUE(near(sample.coupling[0] / 0.05, Eigen::Matrix3d{{-20, 12, 18}, {8, 14, 20}, {10, 16, 22}}, 1e-9));
  EXPECT_DOUBLE_EQ(sample.coupling[vx::kWrist](2, 2), 112 * 0.05);
  EXPECT_THAT(sample.imu_primary, ElementsAre(114, 116, 118, 120, 122, 124, 126, 128, 130, 132));
  EXPECT_THAT(sample.imu_words[kTxImu], ElementsAre(198, 200, 202, 204, 206, 208, 210));
  EXPECT_EQ(sample.battery_mv, 212);
}

TEST(SamplePayload, CompactFrame) {
  const MagSample sample = decode_sample(10001, counting_payload(vx::kCompactSample)).value();
  EXPECT_DOUBLE_EQ(sample.coupling[vx::kLittle](2, 2), 94 * 0.05);
  EXPECT_TRUE(sample.coupling[vx::kWrist].isZero());
  EXPECT_THAT(sample.imu_primary, ElementsAre(96, 98, 100, 102, 104, 106, 108, 0, 0, 0));
  EXPECT_THAT(sample.imu_words[vx::kThumb], ElementsAre(96, 98, 100, 102, 104, 106, 0));
  EXPECT_FALSE(sample.imu_blocks()[vx::kIndex].valid);
  EXPECT_EQ(sample.battery_mv, 110);
}

TEST(SamplePayload, StandardFrame) {
  Bytes payload = counting_payload(vx::kStandardSample);
  vx::store_le<float>(payload, 4 + 36 * vx::kLittle + 4, -1.5F);
  const MagSample sample = decode_sample(10000, payload).value();
  EXPECT_EQ(sample.coupling[vx::kLittle](1, 0), -1.5);
  EXPECT_THAT(sample.imu_words[vx::kThumb], ElementsAre(184, 186, 188, 190, 192, 194, 0));
  EXPECT_EQ(sample.imu_primary.back(), 202);
  EXPECT_EQ(sample.battery_mv, 0);
}

TEST(SamplePayload, BatteryLevel) {
  for (const auto& [mv, percent] : {std::pair(0, 0), {2800, 0}, {3500, 50}, {4200, 100}, {4300, 100}}) {
    MagSample sample;
    sample.battery_mv = mv;
    EXPECT_FLOAT_EQ(sample.battery_percent(), percent);
  }
}

TEST(FrameDecoder, ReadsMayBeCutAnywhere) {
  const Bytes stream = joined({frame_with_seq(1), frame_with_seq(2, vx::kCompactSample), frame_with_seq(3)});
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameDecoder decoder;
    decoder.feed(vx::ByteView(stream).first(cut));
    decoder.feed(vx::ByteView(stream).subspan(cut));
    ASSERT_THAT(drain(decoder), ElementsAre(1, 2, 3)) << cut;
  }
}

TEST(FrameDecoder, FindsTheNextFrameAfterAnyDamage) {
  Bytes flipped_bit = frame_with_seq(9);
  flipped_bit[100] ^= 0x10;
  const std::pair<const char*, Bytes> cases[] = {
      {"noise", {0x55, 0x00, 0xAA, 0x01, 0xFF}},
      {"no payload", {0xAA, 0x55, 0x12, 0x27, 0x00, 0x00}},
      {"513 bytes", {0xAA, 0x55, 0x12, 0x27, 0x01, 0x02}},
      {"the longest foreign frame", vx::build_glove_frame(vx::kGloveSync, 7, Bytes(512, 0xAA))},
      {"another command's length", frame_with_seq(9, {10000, 120})},
      {"a frame inside a foreign one", vx::build_glove_frame(vx::kGloveSync, 7, frame_with_seq(9))},
      {"a flipped bit", flipped_bit},
      {"a stray sync byte, which costs a frame", joined({{0xAA}, frame_with_seq(9)})},
  };
  for (const auto& [name, damage] : cases) {
    FrameDecoder decoder;
    decoder.feed(joined({frame_with_seq(1), damage, frame_with_seq(2)}));
    EXPECT_THAT(drain(decoder), ElementsAre(1, 2)) << name;
  }
}

TEST(FrameDecoder, ExtendsTheSequence) {
  FrameDecoder decoder;
  for (const uint16_t seq : {65534, 65535, 2, 2, 1}) decoder.feed(frame_with_seq(seq));
  for (const uint16_t ignored : {50, 50}) decoder.feed(frame_with_seq(ignored, vx::kStandardSample));
  EXPECT_THAT(drain(decoder, &MagSample::seq_ext), ElementsAre(0, 1, 4, 4, 65539, 65540, 65541));
}

TEST(FrameDecoder, AFullQueueLosesItsOldestSamples) {
  FrameDecoder decoder;
  for (uint16_t seq = 0; seq < 515; ++seq) decoder.feed(frame_with_seq(seq));
  std::vector<uint32_t> newest(512);
  std::iota(newest.begin(), newest.end(), 3);
  EXPECT_EQ(drain(decoder), newest);
}

}  // namespace
}  // namespace velmora_magsensor
