// Hands the newest frame from the reader to the host. A slow host loses frames; it never slows the reader.
#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "link/bridge_frame.h"

namespace vx {

class FrameExchange {
 public:
  /// Sets the frame's `publish_counter`. From one thread at a time.
  void publish(const MagBridgeFrame& frame) {
    // The spare slot is filled without the lock: nobody reads it until it is the latest.
    const int spare = 1 - latest_slot_;
    slots_[spare] = frame;
    slots_[spare].publish_counter = slots_[latest_slot_].publish_counter + 1;
    const std::lock_guard lock(mutex_);
    latest_slot_ = spare;
  }

  /// The newest frame, unless its `publish_counter` is `seen`. Before the first frame the counter is 0.
  std::optional<MagBridgeFrame> newer_than(uint64_t seen) const {
    const std::lock_guard lock(mutex_);
    if (slots_[latest_slot_].publish_counter == seen) return std::nullopt;
    return slots_[latest_slot_];
  }

 private:
  mutable std::mutex mutex_;
  std::array<MagBridgeFrame, 2> slots_;
  int latest_slot_ = 0;
};

}  // namespace vx
