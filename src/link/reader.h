// The one thread of an open glove: it reads the port, runs the tracking runtime and publishes the frames.
//
// While it runs, the port and the runtime are its alone. Every method is for the host's thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "link/frame_exchange.h"
#include "link/pulse_registry.h"
#include "link/serial_port.h"
#include "magsensor/runtime/runtime.h"

namespace vx {

/// All but the `publish_counter`, which the exchange sets.
MagBridgeFrame to_bridge_frame(const velmora_magsensor::RuntimeFrame& source, uint64_t time_ns);

class MagBridgeReader {
 public:
  using GuardLevel = velmora_magsensor::GuardLevel;

  MagBridgeReader(velmora_magsensor::Runtime& runtime, Clock& clock, PulseRegistry& pulses);
  ~MagBridgeReader();

  /// Takes over a port whose glove is streaming. The frames' numbering goes on from any earlier run.
  void start(std::unique_ptr<SerialPort> port);

  /// Ends the thread and hands the port back; null if it had failed.
  std::unique_ptr<SerialPort> stop();

  /// No thread is reading: the port has failed and is closed, or was handed back. Only `start` clears this.
  bool disconnected() const { return disconnected_; }

  /// Takes effect before the next bytes are processed.
  void request_guard_level(GuardLevel level) { guard_request_ = level; }

  const FrameExchange& frames() const { return exchange_; }

 private:
  void run() noexcept;
  void apply_guard_request();
  [[nodiscard]] bool wait_and_read();
  [[nodiscard]] bool read_and_publish();
  void disconnect();

  velmora_magsensor::Runtime& runtime_;
  Clock& clock_;
  PulseRegistry& pulses_;

  // The thread's own while it runs.
  std::unique_ptr<SerialPort> port_;
  std::optional<GuardLevel> guard_applied_;
  std::vector<velmora_magsensor::RuntimeFrame> batch_;

  // Shared with the host.
  FrameExchange exchange_;
  std::atomic<GuardLevel> guard_request_ = GuardLevel::kStandard;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> disconnected_ = true;

  std::thread thread_;
};

}  // namespace vx
