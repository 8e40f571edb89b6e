#include "link/serial_port.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <deque>
#include <filesystem>

#include "base/file_descriptor.h"
#include "link/requests.h"
#include "sim/pty_glove.h"
#include "support/process.h"
#include "support/waiting.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

/// Gives one element of `reads` to each read; an empty one is the end of the file. Writes follow `write_results`.
struct ScriptedPort final : SerialPort {
  Wait wait(Direction direction, std::chrono::milliseconds) override {
    ++waits;
    if (direction == Direction::kWrite) return write_results.empty() ? Wait::kTimedOut : Wait::kReady;
    return reads.empty() ? Wait::kTimedOut : Wait::kReady;
  }
  ssize_t read(std::span<uint8_t> buffer) override {
    const Bytes next = reads.front();
    reads.pop_front();
    return std::ranges::copy(next, buffer.begin()).out - buffer.begin();
  }
  ssize_t write(ByteView bytes) override {
    const int result = write_results.front();  // A count, or an errno negated.
    write_results.pop_front();
    errno = -result;
    if (result > 0) append(written, bytes.first(result));
    return std::max(result, -1);
  }
  void pause(std::chrono::milliseconds) override {}

  std::deque<Bytes> reads;
  std::deque<int> write_results;
  Bytes written;
  int waits = 0;
};

Bytes joined(Bytes front, ByteView back) {
  append(front, back);
  return front;
}

TEST(SerialOpen, SetsARawLineAtTheAskedSpeed) {
  const vx_sim::PtyGlove pty(Hand::kRight);
  const FileDescriptor observer(::open(pty.port().c_str(), O_RDWR | O_NOCTTY));
  for (const auto& [baud, speed] : {std::pair<int, speed_t>{115200, B115200}, {-5, B921600}}) {
    ASSERT_TRUE(serial_open(pty.port(), baud));
    termios line{};
    ASSERT_EQ(tcgetattr(observer.get(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), speed);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0U);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL), 0U);
  }
}

/// The error with which a program that is not privileged fails to open the terminal, or 0. Root becomes such a program
/// for the attempt.
int unprivileged_open_error(const std::filesystem::path& terminal) {
  constexpr uid_t kNobody = 65534;
  const bool root = geteuid() == 0;
  if (root && (::chmod(terminal.c_str(), 0666) != 0 || seteuid(kNobody) != 0)) return -1;
  errno = 0;
  const int device = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  const int error = device < 0 ? errno : 0;
  if (device >= 0) ::close(device);
  if (root && seteuid(0) != 0) std::abort();
  return error;
}

// Root may open an exclusive terminal all the same, and there only the lock keeps a second opener out. A descriptor
// opened before the port is unaffected by either, so it can look at the terminal whoever runs the test.
TEST(SerialOpen, HoldsThePortAloneUntilItIsClosed) {
  const vx_sim::PtyGlove pty(Hand::kRight);
  const std::filesystem::path terminal = std::filesystem::canonical(pty.port());
  const FileDescriptor observer(::open(pty.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  ASSERT_TRUE(observer);
  const auto exclusive = [&] {
    int flag = -1;
    EXPECT_EQ(::ioctl(observer.get(), TIOCGEXCL, &flag), 0);
    return flag;
  };
  const auto lock_is_free = [&] {
    if (::flock(observer.get(), LOCK_EX | LOCK_NB) != 0) return false;
    ::flock(observer.get(), LOCK_UN);
    return true;
  };

  for (int round = 0; round < 2; ++round) {
    auto port = serial_open(pty.port(), 0);
    ASSERT_TRUE(port);
    EXPECT_EQ(exclusive(), 1);
    EXPECT_FALSE(lock_is_free());
    EXPECT_EQ(unprivileged_open_error(terminal), EBUSY);
    errno = 0;
    EXPECT_FALSE(serial_open(pty.port(), 0));
    EXPECT_EQ(errno, EBUSY);
    port.reset();
    EXPECT_EQ(exclusive(), 0);
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(unprivileged_open_error(terminal), 0);
  }

  // Another program that locks the port first.
  ASSERT_EQ(::flock(observer.get(), LOCK_EX | LOCK_NB), 0);
  errno = 0;
  EXPECT_FALSE(serial_open(pty.port(), 0));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(exclusive(), 0);
}

// What a host that crashes leaves: the kernel closes its descriptor, which releases the lock, but nothing clears the
// flag of a terminal whose other end stays open.
TEST(SerialOpen, APortLeftExclusiveByAHostThatDiedOpensAgain) {
  const vx_sim::PtyGlove pty(Hand::kRight);
  const std::filesystem::path terminal = std::filesystem::canonical(pty.port());
  {
    const FileDescriptor dead_host(::open(pty.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(dead_host);
    ASSERT_EQ(::flock(dead_host.get(), LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::ioctl(dead_host.get(), TIOCEXCL), 0);
  }
  EXPECT_TRUE(vx_test::eventually([&] { return unprivileged_open_error(terminal) == 0; }));
  EXPECT_TRUE(serial_open(pty.port(), 0));
}

TEST(SerialOpen, RefusesAnOddSpeedAndWhatIsNoTerminal) {
  const vx_sim::PtyGlove pty(Hand::kRight);
  const vx_test::VerboseStderr log;
  EXPECT_FALSE(serial_open(pty.port(), 1000000));
  EXPECT_FALSE(serial_open("/dev/null", 0));
  EXPECT_THAT(log.text(), testing::HasSubstr("unsupported baud 1000000"));
  EXPECT_TRUE(serial_open(pty.port(), 0));
}

TEST(SerialWriteAll, GoesOnUntilThePortFailsOrStaysFull) {
  const struct {
    std::deque<int> results;
    std::string_view written;
  } cases[] = {{{2, -EINTR, -EAGAIN, 3}, "hello"}, {{2, -EAGAIN}, "he"}, {{1, 0}, "h"}, {{-EIO}, ""}};
  for (const auto& [results, written] : cases) {
    ScriptedPort port;
    port.write_results = results;
    EXPECT_EQ(serial_write_all(port, bytes_of("hello")), written == "hello");
    EXPECT_EQ(text_of(port.written), written);
  }
}

TEST(SerialReadReply, FindsTheReplyBehindWhatIsNotOne) {
  const Bytes payload = {1, 0xAA, 0x55, 4};
  const Bytes reply = build_glove_frame(kGloveSync, 255, payload);
  Bytes damaged = build_glove_frame(kGloveSync, 255, Bytes{9, 9});
  damaged.back() ^= 1;
  const std::pair<const char*, std::deque<Bytes>> cases[] = {
      {"another command", {joined(build_glove_frame(kGloveSync, 10002, Bytes{7}), reply)}},
      {"a wrong CRC", {joined(damaged, reply)}},
      {"an impossible length", {joined({0xAA, 0x55, 255, 0, 0xF6, 0xFF}, reply)}},
      {"noise that ends in half a sync pair", {{1, 2, 3, 4, 5, 6, 0xAA}, Bytes(reply.begin() + 1, reply.end())}},
  };
  for (const auto& [name, reads] : cases) {
    ScriptedPort port;
    port.reads = reads;
    EXPECT_EQ(serial_read_reply(port, 255, 1500ms), payload) << name;
  }
}

TEST(SerialReadReply, CountsWaitsRatherThanTime) {
  const struct {
    std::chrono::milliseconds timeout;
    std::deque<Bytes> reads;
    int waits;
  } cases[] = {{1500ms, {}, 75}, {10ms, {}, 1}, {50ms, {{1}, {2}, {3}, {4}}, 3}, {1500ms, {Bytes{}}, 1}};
  for (const auto& [timeout, reads, waits] : cases) {
    ScriptedPort port;
    port.reads = reads;
    EXPECT_FALSE(serial_read_reply(port, 255, timeout));
    EXPECT_EQ(port.waits, waits);
  }
}

}  // namespace
}  // namespace vx
