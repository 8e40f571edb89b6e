/*
 * Runs the loop that turns serial bytes into published frames. A usual turn of run checks the stop
 * flag, applies a changed guard level, waits for the port, ticks the pulse registry and, if there
 * are bytes, feeds them to the runtime and publishes what comes out. start and stop move the port
 * in and out around the thread; a failed port is closed by the thread itself through disconnect.
 */
#include "link/reader.h"

#include <array>
#include <cerrno>

#include "base/log.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using velmora_magsensor::ImuBlock;
using velmora_magsensor::RuntimeFrame;

constexpr auto kWakePeriod = 100ms;  // The longest that a stop, a guard change or a pulse waits on a silent port.
constexpr size_t kReadSize = 4096;
constexpr size_t kUsualBatchLimit = 16;

MagBridgeImu to_bridge_imu(const ImuBlock& imu) { return {imu.raw, imu.valid, imu.acc_g, imu.gyro_dps}; }

}  // namespace

MagBridgeFrame to_bridge_frame(const RuntimeFrame& source, uint64_t time_ns) {
  MagBridgeFrame frame;
  frame.frame_seq = source.seq;
  frame.device_seq = source.seq_ext;
  frame.time_ns = time_ns;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const auto& pose = source.channels[channel];
    frame.coils[channel] = {pose.position, pose.quaternion, pose.valid, pose.interference, pose.confidence};
    frame.imus[channel] = to_bridge_imu(source.imu[channel]);
  }
  frame.tx_imu = to_bridge_imu(source.imu[velmora_magsensor::kTxImu]);
  frame.tx_quat = source.tx_quat;
  frame.tx_quat_valid = source.tx_quat_valid;
  return frame;
}

MagBridgeReader::MagBridgeReader(velmora_magsensor::Runtime& runtime, Clock& clock, PulseRegistry& pulses)
    : runtime_(runtime), clock_(clock), pulses_(pulses) {
  batch_.reserve(kUsualBatchLimit);
}

MagBridgeReader::~MagBridgeReader() { stop(); }

// Even after a run that ended by itself, stop must be called first: assigning to a thread_ that
// has not been joined ends the process.
void MagBridgeReader::start(std::unique_ptr<SerialPort> port) {
  port_ = std::move(port);
  stop_ = false;
  disconnected_ = false;
  pulses_.add(*port_);
  try {
    thread_ = std::thread(&MagBridgeReader::run, this);
  } catch (...) {
    disconnect();
    throw;
  }
}

std::unique_ptr<SerialPort> MagBridgeReader::stop() {
  stop_ = true;
  // Only after the join may this thread touch port_, which is null if the reader has already
  // disconnected.
  if (thread_.joinable()) thread_.join();
  if (port_) pulses_.remove(*port_);
  disconnected_ = true;
  return std::move(port_);
}

void MagBridgeReader::run() noexcept {
  try {
    do {
      // A requested stop skips disconnect, so that the port stays open for stop to hand back.
      if (stop_) return;
      apply_guard_request();
    } while (wait_and_read());
  } catch (...) {
    log_current_exception("mag_bridge reader");
  }
  disconnect();
}

void MagBridgeReader::apply_guard_request() {
  const GuardLevel level = guard_request_;
  // guard_applied_ is empty at first, so the first pass sets the level even if it is the default.
  if (level == guard_applied_) return;
  runtime_.setGuardLevel(level);
  guard_applied_ = level;
}

/// False when the port has failed.
bool MagBridgeReader::wait_and_read() {
  const auto outcome = port_->wait(SerialPort::Direction::kRead, kWakePeriod);
  if (outcome == SerialPort::Wait::kInterrupted) return true;
  if (outcome == SerialPort::Wait::kFailed) {
    verbose_log("mag_bridge reader: select failed: {}\n", error_text(errno));
    return false;
  }
  pulses_.tick(*port_);
  return outcome == SerialPort::Wait::kTimedOut || read_and_publish();
}

bool MagBridgeReader::read_and_publish() {
  std::array<uint8_t, kReadSize> bytes;
  const ssize_t count = port_->read(bytes);
  if (count < 0) {
    if (is_transient_error()) return true;
    // Saved before the message is written, as that may change errno.
    const int reason = errno;
    user_message("手套连接中断。\n");
    verbose_log("mag_bridge reader: read failed: {}\n", error_text(reason));
    return false;
  }
  if (count == 0) {
    user_message("手套已断开。\n");
    verbose_log("mag_bridge reader: serial EOF\n");
    return false;
  }

  batch_.clear();
  runtime_.processBytes(ByteView(bytes).first(count), batch_);
  // The exchange keeps just the newest, so if one read yields several frames, the host may see
  // only the last.
  for (const RuntimeFrame& frame : batch_) exchange_.publish(to_bridge_frame(frame, clock_.now_ns()));
  return true;
}

/// Leaving the registry lets the other glove's reader take over the pulses. Closing the port lets the system give a
/// glove that is plugged in again the name it had.
void MagBridgeReader::disconnect() {
  // The registry holds a bare pointer, so the port must leave it before it is destroyed. The flag
  // comes last: a host that sees it set here finds the port already closed.
  pulses_.remove(*port_);
  port_.reset();
  disconnected_ = true;
}

}  // namespace vx
