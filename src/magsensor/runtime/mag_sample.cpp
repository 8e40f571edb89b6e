/*
 * Picks a payload layout by command and size, then reads its fields strictly in order through a
 * PayloadReader, whose offset moves with each next(). The order of the reads is therefore the wire
 * layout, and moving one shifts everything after it. The integer formats scale their couplings
 * from counts, while the float format carries them as they are.
 */
#include "magsensor/runtime/mag_sample.h"

#include <algorithm>

#include "protocol/commands.h"

namespace velmora_magsensor {
namespace {

constexpr double kCouplingPerCount = 0.05;

/// Reads the fields of a payload one after the other.
class PayloadReader {
 public:
  // The reader does not compare its offset with the payload's end. decode_sample() has matched the
  // exact size before making one.
  explicit PayloadReader(vx::ByteView payload) : payload_(payload) {}

  template <typename T>
  T peek() const {
    return vx::load_le<T>(payload_, offset_);
  }

  template <typename T>
  T next() {
    const T value = peek<T>();
    offset_ += sizeof(T);
    return value;
  }

 private:
  vx::ByteView payload_;
  size_t offset_ = 0;
};

/// A slot lists the three transmitter axes for receiver coil 0, then for coil 1, then for coil 2.
template <typename Value>
void read_couplings(PayloadReader& reader, int slots, double scale, MagSample& sample) {
  using ByColumn = Eigen::Matrix<Value, 3, 3, Eigen::ColMajor>;
  for (int slot = 0; slot < slots; ++slot) {
    const auto values = reader.next<std::array<Value, 9>>();
    // The values fill the matrix column by column, so a column is a receiver coil and a row a
    // transmitter axis: the fourth value lands in row 0, column 1. A count of 100 becomes 5.0.
    sample.coupling[slot] = scale * Eigen::Map<const ByColumn>(values.data()).template cast<double>();
  }
}

template <size_t kWords>
void read_single_imu(PayloadReader& reader, MagSample& sample) {
  constexpr size_t kMeasurementWords = 6;
  const auto words = reader.next<std::array<uint16_t, kWords>>();
  // With seven words the last three of imu_primary stay zero. kWords must be at least six for the
  // copy below and at most ten to fit here.
  std::ranges::copy(words, sample.imu_primary.begin());
  std::copy_n(words.begin(), kMeasurementWords, sample.imu_words[vx::kThumb].begin());
}

MagSample decode_standard(PayloadReader reader) {
  MagSample sample;
  sample.device_counter = reader.next<uint32_t>();
  read_couplings<float>(reader, vx::kFingerCount, 1.0, sample);
  read_single_imu<10>(reader, sample);
  return sample;
}

MagSample decode_compact(PayloadReader reader) {
  MagSample sample;
  sample.device_counter = reader.next<uint32_t>();
  sample.seq = reader.next<uint16_t>();
  read_couplings<int16_t>(reader, vx::kFingerCount, kCouplingPerCount, sample);
  read_single_imu<7>(reader, sample);
  sample.battery_mv = reader.next<uint16_t>();
  return sample;
}

MagSample decode_full(PayloadReader reader) {
  MagSample sample;
  sample.device_counter = reader.next<uint32_t>();
  sample.seq = reader.next<uint16_t>();
  read_couplings<int16_t>(reader, vx::kChannelCount, kCouplingPerCount, sample);
  // Peeking leaves the offset where it is, so the next read starts at the same words.
  sample.imu_primary = reader.peek<decltype(sample.imu_primary)>();
  sample.imu_words = reader.next<PerImu<ImuWords>>();
  sample.battery_mv = reader.next<uint16_t>();
  return sample;
}

}  // namespace

PerImu<ImuBlock> MagSample::imu_blocks() const {
  PerImu<ImuBlock> blocks;
  std::ranges::transform(imu_words, blocks.begin(), scale_imu_words);
  return blocks;
}

float MagSample::battery_percent() const {
  constexpr int kEmptyMv = 2800;
  constexpr float kPercentPerMv = 0.071428575F;  // Full at 4200 mV.
  // 3500 mV gives 700 * 0.0714 = 50 percent. A sample without a battery reading has 0 mV, which
  // goes negative and is clamped to 0.
  return std::clamp(static_cast<float>(battery_mv - kEmptyMv) * kPercentPerMv, 0.0F, 100.0F);
}

std::optional<MagSample> decode_sample(uint16_t command, vx::ByteView payload) {
  const auto is = [&](vx::SampleFormat format) {
    return command == format.command && payload.size() == format.payload_size;
  };
  if (is(vx::kFullSample)) return decode_full(PayloadReader(payload));
  if (is(vx::kCompactSample)) return decode_compact(PayloadReader(payload));
  if (is(vx::kStandardSample)) return decode_standard(PayloadReader(payload));
  return std::nullopt;
}

}  // namespace velmora_magsensor
