/*
 * Keeps four histories in step, one entry in each per sample, and from them lets a tracker search
 * for its coil. An attempt has to pass three gates in turn: enough history, no cooldown left, and
 * the frame's one acquisition search still unspent.
 */
#include "magsensor/runtime/acquisition_buffer.h"

#include <utility>

#include "base/clock.h"
#include "base/median.h"

namespace velmora_magsensor {

double sample_rate_hz(std::span<const uint32_t> device_counters, double fallback_hz) {
  constexpr double kCountsPerSecond = 1000.0;
  std::vector<uint32_t> steps;
  for (size_t i = 1; i < device_counters.size(); ++i) {
    // Repeated or falling counters are left out, since the unsigned difference would wrap to a
    // huge step. Counters 100, 110, 120, 150 give steps 10, 10, 30, whose median 10 means 100 Hz.
    if (device_counters[i] > device_counters[i - 1]) steps.push_back(device_counters[i] - device_counters[i - 1]);
  }
  return steps.empty() ? fallback_hz : kCountsPerSecond / vx::median_of<uint32_t>(steps);
}

void AcquisitionBuffer::add(const CouplingMatrix& coupling, const ImuSample& rx, const ImuSample& tx,
                            uint32_t device_counter) {
  push_imu_history(coupling_history_, coupling);
  push_imu_history(channel_imu_history_, rx);
  push_imu_history(tx_imu_history_, tx);
  push_imu_history(timestamp_history_, device_counter);
}

bool AcquisitionBuffer::try_acquire(ChannelTracker& tracker, SearchBudget& budget) {
  constexpr int kCooldownSamples = 25;
  if (coupling_history_.size() < kImuHistoryLength) return false;
  if (reacquire_cooldown_ > 0) {
    --reacquire_cooldown_;
    return false;
  }
  // The budget is spent before the search and stays spent when it fails. A channel that finds it
  // gone starts no cooldown and may try on its next sample.
  if (!std::exchange(budget.acquisition, false)) return false;

  const double nominal_hz = tracker.params.imu_rate_hz > 0 ? tracker.params.imu_rate_hz : vx::kSampleRateHz;
  const bool found = tracker.reacquire(coupling_history_, channel_imu_history_, tx_imu_history_,
                                       sample_rate_hz(timestamp_history_, nominal_hz));
  if (!found) reacquire_cooldown_ = kCooldownSamples;
  return found;
}

}  // namespace velmora_magsensor
