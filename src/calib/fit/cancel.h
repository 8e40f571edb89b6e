// Stopping a fit from another thread.
#pragma once

#include <atomic>
#include <stdexcept>

namespace vx_calib {

/// Set to ask a running stage to stop. Null where nobody will ask.
using CancelFlag = const std::atomic<bool>*;

/// The whole failure text of a stage that was asked to stop.
inline constexpr const char* kCancelledText = "cancelled";

inline void throw_if_cancelled(CancelFlag cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw std::runtime_error(kCancelledText);
}

}  // namespace vx_calib
