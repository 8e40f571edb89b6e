#include "link/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <optional>

#include "base/clock.h"
#include "base/file_descriptor.h"
#include "base/log.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettleAfterOpen = 150ms;
constexpr auto kWriteTimeout = 200ms;
constexpr size_t kDrainChunkSize = 1024;

/// Keeps a second program, or a second handle, from reading this glove's bytes. The terminal refuses further opens,
/// though not to a privileged process; the lock is seen by any program that locks its serial ports, whoever runs it.
bool hold_exclusively(const FileDescriptor& device) {
  if (::flock(device.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) errno = EBUSY;
    return false;
  }
  return ::ioctl(device.get(), TIOCEXCL) == 0;
}

/// Holds its device exclusively from the start.
class TerminalPort final : public SerialPort {
 public:
  explicit TerminalPort(FileDescriptor device) : device_(std::move(device)) {}

  /// The terminal can outlive this descriptor (a pseudo-terminal whose other end stays open), and must then be free to
  /// open again. The lock goes with the descriptor.
  ~TerminalPort() override { ::ioctl(device_.get(), TIOCNXCL); }

  Wait wait(Direction direction, std::chrono::milliseconds timeout) override {
    pollfd request{device_.get(), static_cast<short>(direction == Direction::kRead ? POLLIN : POLLOUT), 0};
    const int ready = ::poll(&request, 1, static_cast<int>(timeout.count()));
    if (ready < 0) return errno == EINTR ? Wait::kInterrupted : Wait::kFailed;
    if ((request.revents & POLLNVAL) != 0) {
      errno = EBADF;
      return Wait::kFailed;
    }
    return ready == 0 ? Wait::kTimedOut : Wait::kReady;
  }

  ssize_t read(std::span<uint8_t> buffer) override { return ::read(device_.get(), buffer.data(), buffer.size()); }
  ssize_t write(ByteView bytes) override { return ::write(device_.get(), bytes.data(), bytes.size()); }
  void pause(std::chrono::milliseconds duration) override { monotonic_clock().sleep_for(duration); }

  const FileDescriptor& device() const { return device_; }

 private:
  FileDescriptor device_;
};

std::optional<speed_t> line_speed(int baud) {
  constexpr std::pair<int, speed_t> kSpeeds[] = {{9600, B9600},     {19200, B19200},   {38400, B38400},
                                                 {57600, B57600},   {115200, B115200}, {230400, B230400},
                                                 {460800, B460800}, {921600, B921600}, {2000000, B2000000}};
  for (const auto& [rate, speed] : kSpeeds) {
    if (rate == baud) return speed;
  }
  return std::nullopt;
}

bool configure_line(const FileDescriptor& device, int baud) {
  termios line{};
  if (::tcgetattr(device.get(), &line) != 0) return false;
  const auto speed = line_speed(baud);
  if (!speed) {
    verbose_log("mag_bridge_create: unsupported baud {}\n", baud);
    errno = EINVAL;
    return false;
  }
  ::cfmakeraw(&line);
  ::cfsetispeed(&line, *speed);
  ::cfsetospeed(&line, *speed);
  line.c_iflag &= ~(IXON | IXOFF | IXANY);
  line.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  line.c_cflag |= CS8 | CREAD | CLOCAL;
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  return ::tcsetattr(device.get(), TCSAFLUSH, &line) == 0;
}

/// Not every adapter has these lines, so a failure means nothing.
void raise_modem_lines(const FileDescriptor& device) {
  const int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(device.get(), TIOCMBIS, &lines);
}

/// Closes what was opened without losing the reason for the failure.
template <typename Opened>
std::unique_ptr<SerialPort> failed(Opened& opened) {
  const int reason = errno;
  opened = Opened();
  errno = reason;
  return nullptr;
}

bool becomes_writable(SerialPort& port) {
  const auto outcome = port.wait(SerialPort::Direction::kWrite, kWriteTimeout);
  return outcome == SerialPort::Wait::kReady || outcome == SerialPort::Wait::kInterrupted;
}

}  // namespace

bool is_supported_baud(int baud) { return baud < 1 || line_speed(baud).has_value(); }

std::unique_ptr<SerialPort> serial_open(const std::string& path, int baud) {
  FileDescriptor device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  // Before the line is set, which would discard the input that waits for the port's holder.
  if (!device || !hold_exclusively(device)) return failed(device);
  auto port = std::make_unique<TerminalPort>(std::move(device));
  if (!configure_line(port->device(), line_baud(baud))) return failed(port);
  raise_modem_lines(port->device());
  port->pause(kSettleAfterOpen);
  return port;
}

bool serial_write_all(SerialPort& port, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t count = port.write(bytes);
    if (count > 0) {
      bytes = bytes.subspan(count);
      continue;
    }
    const bool try_again = count < 0 && (errno == EINTR || (errno == EAGAIN && becomes_writable(port)));
    if (!try_again) return false;
  }
  return true;
}

void serial_write_text(SerialPort& port, std::string_view text) { serial_write_all(port, bytes_of(text)); }

void serial_drain(SerialPort& port) {
  std::array<uint8_t, kDrainChunkSize> discarded;
  while (port.wait(SerialPort::Direction::kRead, 0ms) == SerialPort::Wait::kReady && port.read(discarded) > 0) {
  }
}

bool is_transient_error() { return errno == EAGAIN || errno == EINTR; }

}  // namespace vx
