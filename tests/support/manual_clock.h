#pragma once

#include <atomic>

#include "base/clock.h"

namespace vx_test {

/// A clock that moves only when it is told to. Sleeping on it takes no time.
class ManualClock : public vx::Clock {
 public:
  uint64_t now_ns() override { return now_ns_; }
  void sleep_for(std::chrono::milliseconds duration) override { advance(duration); }

  void advance(std::chrono::nanoseconds duration) { now_ns_ += duration.count(); }

 private:
  std::atomic<uint64_t> now_ns_ = 1'000'000'000'000;
};

}  // namespace vx_test
