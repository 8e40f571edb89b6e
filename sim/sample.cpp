/*
 * Lays out one sample as the glove sends it: the fields are appended in wire order, in the units
 * of the format that the command picks, and the payload is then wrapped in a frame.
 */
#include "sim/sample.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "protocol/glove_frame.h"

namespace vx_sim {
namespace {

constexpr double kCouplingPerCount = 0.05;
constexpr double kGPerCount = 0.000244;
constexpr double kDpsPerCount = 0.14;
constexpr uint16_t kImuTemperatureWord = 0x0C80;
constexpr uint32_t kStampAtStartMs = 4000;

void append_word(vx::Bytes& payload, double counts) {
  using Limits = std::numeric_limits<int16_t>;
  // Clamped before it is narrowed, or it would wrap: a coupling of 2000 is 40000 counts and goes
  // out as 32767.
  vx::append_le<int16_t>(payload, std::lround(std::clamp<double>(counts, Limits::min(), Limits::max())));
}

void append_imu(vx::Bytes& payload, const ImuReading& imu) {
  for (const double acc : imu.acc_g) append_word(payload, acc / kGPerCount);
  for (const double rate : imu.gyro_dps) append_word(payload, rate / kDpsPerCount);
  vx::append_le<uint16_t>(payload, imu.acc_g.isZero() ? 0 : kImuTemperatureWord);
}

}  // namespace

vx::Bytes sample_payload(const Sample& sample, vx::SampleFormat format) {
  const bool full = format.command == vx::kFullSample.command;
  const bool floats = format.command == vx::kStandardSample.command;

  vx::Bytes payload;
  payload.reserve(format.payload_size);
  // Widened to 64 bits, since the product would overflow 32 after some ten hours of samples. The
  // division rounds down: sequence 1 is stamped 4008.
  vx::append_le<uint32_t>(payload, kStampAtStartMs + uint64_t{sample.sequence} * 1000 / kSampleRateHz);
  if (!floats) vx::append_le<uint16_t>(payload, sample.sequence);

  for (int channel = 0; channel < (full ? vx::kChannelCount : vx::kFingerCount); ++channel) {
    // By rows, where a plain `reshaped()` would go by columns.
    for (const double value : sample.receivers[channel].coupling.reshaped<Eigen::RowMajor>()) {
      floats ? vx::append_le<float>(payload, value) : append_word(payload, value / kCouplingPerCount);
    }
  }

  if (full) {
    for (const ReceiverReading& receiver : sample.receivers) append_imu(payload, receiver.imu);
    append_imu(payload, sample.tx_imu);
  } else {
    append_imu(payload, sample.receivers[vx::kThumb].imu);
  }

  if (!floats) vx::append_le<uint16_t>(payload, sample.battery_mv);
  // Brings the payload to the format's exact size, with zeros after the last field.
  payload.resize(format.payload_size);
  return payload;
}

vx::Bytes sample_frame(const Sample& sample, vx::SampleFormat format) {
  return vx::build_glove_frame(vx::kGloveSync, format.command, sample_payload(sample, format));
}

}  // namespace vx_sim
