// A simulated glove at the end of a serial port that exists only in memory, where pauses and time-outs take no time.
// It streams only the samples that the test asks for.
#pragma once

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "link/bridge.h"
#include "sim/glove.h"
#include "support/manual_clock.h"

namespace vx_test {

class SimulatedCable {
 public:
  explicit SimulatedCable(vx::Hand side = vx::Hand::kRight) : glove_(side) {}

  /// Null while the glove is unplugged. The cable must outlive the port.
  std::unique_ptr<vx::SerialPort> open() {
    const std::lock_guard lock(mutex_);
    errno = ENOENT;
    return glove_.plugged() ? std::make_unique<Port>(*this) : nullptr;
  }

  vx::BridgeEnvironment environment(vx::PulseRegistry& pulses) {
    return {[this](const std::string&, int) { return open(); }, clock, pulses};
  }

  /// For while no reader runs.
  vx_sim::Glove& glove() { return glove_; }

  /// For while one does.
  template <typename Action>
  auto with_glove(Action action) {
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
    return action(glove_);
  }

  void send_sample() { with_glove(std::mem_fn(&vx_sim::Glove::tick)); }

  /// From now on the port is always readable, and this is what reading it does.
  void break_reads(std::function<ssize_t()> read) {
    with_glove([&](auto&) { broken_read_ = std::move(read); });
  }

  ManualClock clock;
  std::atomic<int> open_ports = 0;

 private:
  class Port final : public vx::SerialPort {
   public:
    explicit Port(SimulatedCable& cable) : cable_(cable) { ++cable_.open_ports; }
    ~Port() override { --cable_.open_ports; }

    Wait wait(Direction direction, std::chrono::milliseconds timeout) override {
      std::unique_lock lock(cable_.mutex_);
      const vx_sim::Glove& glove = cable_.glove_;
      const auto ready = [&] { return glove.readable() || !glove.plugged() || cable_.broken_read_; };
      if (direction == Direction::kWrite || ready()) return Wait::kReady;
      if (glove.mode() == vx_sim::Glove::Mode::kStreaming) {
        // This is a reader, which must not spin while the test gets on.
        cable_.changed_.wait_for(lock, std::chrono::milliseconds(2));
      } else {
        cable_.clock.sleep_for(timeout);
      }
      return ready() ? Wait::kReady : Wait::kTimedOut;
    }

    ssize_t read(std::span<uint8_t> buffer) override {
      const std::lock_guard lock(cable_.mutex_);
      return cable_.broken_read_ ? cable_.broken_read_() : static_cast<ssize_t>(cable_.glove_.read(buffer));
    }

    ssize_t write(vx::ByteView bytes) override {
      const std::lock_guard lock(cable_.mutex_);
      errno = EIO;
      if (!cable_.glove_.plugged()) return -1;
      cable_.glove_.write(bytes);
      return std::ssize(bytes);
    }

    void pause(std::chrono::milliseconds duration) override { cable_.clock.sleep_for(duration); }

   private:
    SimulatedCable& cable_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  vx_sim::Glove glove_;
  std::function<ssize_t()> broken_read_;
};

}  // namespace vx_test
