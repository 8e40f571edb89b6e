#include "base/clock.h"

#include <thread>

namespace vx {
namespace {

class MonotonicClock final : public Clock {
 public:
  uint64_t now_ns() override {
    return std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& monotonic_clock() {
  // Never destroyed: a reader thread may still ask for the time while the host's process exits.
  static Clock* const clock = new MonotonicClock;
  return *clock;
}

}  // namespace vx
