// The binary frame of the serial link, little-endian throughout:
//
//   sync (2) | command u16 | payload length u16 | payload | CRC u32 over all that precedes it
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace vx {

using FrameSync = std::array<uint8_t, 2>;

/// Begins every frame from the glove, and the host's requests for the transmitter's parameters.
inline constexpr FrameSync kGloveSync = {0xAA, 0x55};
/// Begins the host's other requests.
inline constexpr FrameSync kRequestSync = {0x55, 0xAA};

inline constexpr size_t kFrameCommandOffset = 2;
inline constexpr size_t kFrameLengthOffset = 4;
inline constexpr size_t kFrameHeaderSize = 6;
inline constexpr size_t kFrameOverhead = kFrameHeaderSize + sizeof(uint32_t);

inline constexpr uint32_t kGloveCrcSeed = 1;

struct GloveFrame {
  uint16_t command = 0;
  Bytes payload;
};

/// CRC-32 with the reflected polynomial 0xEDB88320 and no final inversion. Pass an earlier result to continue it.
uint32_t glove_crc(ByteView bytes, uint32_t crc = kGloveCrcSeed);

Bytes build_glove_frame(FrameSync sync, uint16_t command, ByteView payload = {});

/// Whether the last four bytes of a whole frame are the CRC of the rest.
bool frame_crc_matches(ByteView frame);

}  // namespace vx
