// The byte pipe to the glove. `SerialPort` is the little that the system provides; the functions below it are the
// blocking operations that the host's thread uses while no reader runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/bytes.h"

namespace vx {

inline constexpr int kDefaultBaud = 921600;

/// The rate that a configured baud rate stands for: below 1 is the default.
constexpr int line_baud(int baud) { return baud < 1 ? kDefaultBaud : baud; }

/// Reads and writes never block. As with the system calls behind them, a failure leaves its reason in `errno`.
class SerialPort {
 public:
  enum class Direction { kRead, kWrite };
  enum class Wait { kReady, kTimedOut, kInterrupted, kFailed };

  virtual ~SerialPort() = default;

  /// A port that has gone away is ready: the read or write that follows tells what happened.
  virtual Wait wait(Direction direction, std::chrono::milliseconds timeout) = 0;
  virtual ssize_t read(std::span<uint8_t> buffer) = 0;
  virtual ssize_t write(ByteView bytes) = 0;

  /// Gives the glove time to act on what it was sent.
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

/// Whether `serial_open` can set that rate; below 1 is the default.
bool is_supported_baud(int baud);

/// Opens a terminal device as raw 8N1 without flow control, and holds it alone until the port is destroyed. A baud
/// rate below 1 means `kDefaultBaud`. Null on failure, with the reason in `errno`: EBUSY for a device held elsewhere.
std::unique_ptr<SerialPort> serial_open(const std::string& path, int baud);

bool serial_write_all(SerialPort& port, ByteView bytes);

/// For the AT commands, whose fate shows in what the glove does next.
void serial_write_text(SerialPort& port, std::string_view text);

/// Discards the input that is waiting.
void serial_drain(SerialPort& port);

/// Whether `errno` says only that a read or write should be tried again.
bool is_transient_error();

}  // namespace vx
