// What the fuzz targets share. Each defines `fuzz`, and aborts when a promise is broken.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "magsensor/runtime/runtime_frame.h"
#include "support/files.h"

void fuzz(vx::ByteView input);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz({data, size});
  return 0;
}

namespace vx_test {

/// Set where a fuzzer that keeps objects from one input to the next also runs each input on new ones, and compares.
#ifdef VX_FUZZ_CHECK_RESTART
inline constexpr bool kCheckRestart = true;
#else
inline constexpr bool kCheckRestart = false;
#endif

inline void require(bool promise) {
  if (!promise) std::abort();
}

inline const TempDir& scratch() {
  static const TempDir directory;
  return directory;
}

/// Cuts up to `count` bytes off the front of the input.
inline vx::ByteView take(vx::ByteView& input, size_t count) {
  const vx::ByteView front = input.first(std::min(count, input.size()));
  input = input.subspan(front.size());
  return front;
}

inline uint8_t take_byte(vx::ByteView& input) { return input.empty() ? 0 : take(input, 1)[0]; }

inline void require_finite_poses(const std::vector<velmora_magsensor::RuntimeFrame>& frames) {
  for (const auto& frame : frames) {
    for (const auto& pose : frame.channels) {
      require(!pose.valid || (pose.position.allFinite() && pose.quaternion.coeffs().allFinite()));
      require(pose.confidence >= 0 && pose.confidence <= 1);
    }
  }
}

/// The frames' values, bit for bit, so that a NaN equals itself.
inline vx::Bytes frame_bits(const std::vector<velmora_magsensor::RuntimeFrame>& frames) {
  vx::Bytes bits;
  const auto add = [&](const auto& value) {
    const size_t end = bits.size();
    bits.resize(end + sizeof(value));
    std::memcpy(&bits[end], &value, sizeof(value));
  };
  const auto add_all = [&](const auto&... ranges) {
    const auto add_range = [&](const auto& range) {
      for (const auto& value : range) add(value);
    };
    (add_range(ranges), ...);
  };
  for (const auto& frame : frames) {
    for (const auto value : {frame.seq, frame.seq_ext, frame.batch_index, uint32_t{frame.tx_quat_valid}}) add(value);
    add(frame.battery_percent);
    add_all(frame.tx_quat.coeffs(), frame.imu_primary);
    for (const auto& pose : frame.channels) {
      add_all(pose.position, pose.velocity, pose.euler_deg, pose.quaternion.coeffs());
      for (const bool flag : {pose.valid, pose.interference}) add(flag);
      add(pose.confidence);
    }
    for (const auto& imu : frame.imu) {
      add_all(imu.raw, imu.acc_g, imu.gyro_dps);
      add(imu.valid);
    }
  }
  return bits;
}

}  // namespace vx_test
