// What the writer and the reader of ZIP files agree on. Neither knows ZIP64, so sizes and offsets have 32 bits.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace vx_calib::zip {

inline constexpr uint32_t kLocalSignature = 0x04034B50;
inline constexpr uint32_t kCentralSignature = 0x02014B50;
inline constexpr uint32_t kEndSignature = 0x06054B50;

inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflated = 8;

inline uint32_t checksum(vx::ByteView bytes) { return static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size())); }

}  // namespace vx_calib::zip
