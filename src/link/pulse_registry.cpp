/*
 * Sends a timed text command to the registered ports, driven by the ticks of their readers. add
 * and remove fill and empty two slots, and tick picks the sender from them, so the other reader
 * takes over when the first slot is emptied. One mutex guards the slots and the timing.
 */
#include "link/pulse_registry.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "protocol/commands.h"

namespace vx {

void PulseRegistry::set_enabled(bool enabled) {
  const std::lock_guard lock(mutex_);
  enabled_ = enabled;
  if (enabled) last_pulse_ns_.reset();
}

void PulseRegistry::add(SerialPort& port) {
  const std::lock_guard lock(mutex_);
  if (std::ranges::find(ports_, &port) != ports_.end()) return;
  if (auto* const slot = std::ranges::find(ports_, nullptr); slot != ports_.end()) *slot = &port;
}

void PulseRegistry::remove(const SerialPort& port) {
  const std::lock_guard lock(mutex_);
  std::ranges::replace(ports_, &port, nullptr);
}

// The mutex stays locked during the writes, so once remove returns, no tick is still using that
// port.
void PulseRegistry::tick(const SerialPort& port) {
  constexpr uint64_t kPeriodNs = 1'000'000'000;
  constexpr double kNsPerMs = 1e6;

  const std::lock_guard lock(mutex_);
  const auto [first, second] = ports_;
  if (!enabled_ || &port != (first != nullptr ? first : second)) return;
  const uint64_t now_ns = clock_.now_ns();
  // The period runs from the last pulse sent: after one at 5.03 s, a wake at 5.98 s sends nothing
  // and one at 6.08 s does.
  if (last_pulse_ns_ && now_ns - *last_pulse_ns_ < kPeriodNs) return;

  last_pulse_ns_ = now_ns;
  for (SerialPort* const target : ports_) {
    if (target != nullptr) serial_write_text(*target, kAtPulse);
  }
  if (first != nullptr && second != nullptr && !std::exchange(dual_gap_logged_, true)) {
    const double gap_ms = static_cast<double>(clock_.now_ns() - now_ns) / kNsPerMs;
    user_message(fmt::format("AT+PR dual send gap {:.4f} ms\n", gap_ms));
  }
}

PulseRegistry& pr_pulse_registry() {
  // With nothing to destroy, it stays usable for a reader that is still running while the host's process exits.
  static_assert(std::is_trivially_destructible_v<PulseRegistry>);
  static PulseRegistry registry(monotonic_clock());
  return registry;
}

}  // namespace vx
