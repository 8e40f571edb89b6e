// Time, behind an interface so that tests can run on a clock of their own.
#pragma once

#include <chrono>
#include <cstdint>

namespace vx {

inline constexpr double kNsPerS = 1e9;

/// The rate at which a glove sends its samples.
inline constexpr double kSampleRateHz = 120.0;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now_ns() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

/// The system's CLOCK_MONOTONIC. Safe to use from any thread.
Clock& monotonic_clock();

}  // namespace vx
