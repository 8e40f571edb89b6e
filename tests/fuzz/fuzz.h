// What the fuzz targets share. Each defines `fuzz`, and aborts when a promise is broken.
#pragma once

#include <algorithm>
#include <cstdlib>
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

}  // namespace vx_test
