// The synchronisation pulse. One reader sends it once a second to up to two gloves, back to back, so that both get it
// at nearly the same instant.
#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "link/serial_port.h"

namespace vx {

/// Safe to use from any thread.
class PulseRegistry {
 public:
  explicit PulseRegistry(Clock& clock) : clock_(clock) {}

  /// Switching on makes a pulse due at once.
  void set_enabled(bool enabled);

  /// A third port finds no slot and gets no pulses. A port must be removed before it is closed.
  void add(SerialPort& port);
  void remove(const SerialPort& port);

  /// Every reader calls this with its own port each time it wakes. Only the one in the first used slot sends.
  void tick(const SerialPort& port);

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::array<SerialPort*, 2> ports_{};
  std::optional<uint64_t> last_pulse_ns_;
  bool dual_gap_logged_ = false;
  bool enabled_ = false;
};

/// The registry that all gloves of the process share.
PulseRegistry& pr_pulse_registry();

}  // namespace vx
