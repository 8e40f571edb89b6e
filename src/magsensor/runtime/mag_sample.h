// One sample of the glove's stream, and how it lies in the payloads of the three sample frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/fingers.h"
#include "magsensor/field/coupling_matrix.h"
#include "magsensor/imu/imu_block.h"

namespace velmora_magsensor {

/// What a frame does not carry is zero.
struct MagSample {
  MagSample() { coupling.fill(CouplingMatrix::Zero()); }

  uint32_t device_counter = 0;  ///< The glove's clock, in milliseconds.
  std::optional<uint16_t> seq;  ///< The standard frame has none.
  uint32_t seq_ext = 0;         ///< Samples since the first one, the lost ones included. Set by the decoder.
  uint16_t battery_mv = 0;
  vx::PerChannel<CouplingMatrix> coupling;
  std::array<uint16_t, 10> imu_primary{};  ///< The first IMU words of the payload.
  PerImu<ImuWords> imu_words{};            ///< The two smaller frames have only the thumb's IMU.

  PerImu<ImuBlock> imu_blocks() const;
  float battery_percent() const;
};

/// Empty unless the command and the size are those of a sample frame.
std::optional<MagSample> decode_sample(uint16_t command, vx::ByteView payload);

}  // namespace velmora_magsensor
