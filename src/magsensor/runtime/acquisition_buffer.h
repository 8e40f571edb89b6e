// Collects the samples from which a tracker first finds its coil, and paces the attempts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "magsensor/field/channel_tracker.h"
#include "magsensor/runtime/channel_state.h"

namespace velmora_magsensor {

/// From the median of the steps by which the glove's counter went up; `fallback_hz` when it never did.
double sample_rate_hz(std::span<const uint32_t> device_counters, double fallback_hz);

class AcquisitionBuffer {
 public:
  void add(const CouplingMatrix& coupling, const ImuSample& rx, const ImuSample& tx, uint32_t device_counter);

  /// Once per sample. Makes an attempt when one is due and the frame has room for it; true when that succeeded.
  bool try_acquire(ChannelTracker& tracker, SearchBudget& budget);

 private:
  std::vector<CouplingMatrix> coupling_history_;
  std::vector<ImuSample> channel_imu_history_;
  std::vector<ImuSample> tx_imu_history_;
  std::vector<uint32_t> timestamp_history_;
  int reacquire_cooldown_ = 0;
};

}  // namespace velmora_magsensor
