#include "sim/pty_glove.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/clock.h"

namespace vx_sim {
namespace {

constexpr uint64_t kTickNs = 1'000'000'000 / kSampleRateHz;
/// Samples missed while the thread did not run are made up for, but no more than these.
constexpr uint64_t kMaxLagNs = 30 * kTickNs;
/// Between two bursts that are ready together, so that the host can read them apart.
constexpr uint64_t kBurstGapNs = 1'000'000;

uint64_t now_ns() { return vx::monotonic_clock().now_ns(); }

void check(bool ok, const char* what) {
  if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

std::filesystem::path make_private_directory() {
  std::string name = std::filesystem::temp_directory_path() / "vx_sim_XXXXXX";
  check(mkdtemp(name.data()) != nullptr, "mkdtemp");
  return name;
}

/// A host that ended without closing its port, by a crash or a Ctrl-C, leaves the terminal exclusive, since this end
/// keeps it open; no other program but root's could open it again. A live host holds the port's lock for as long as it
/// has the terminal exclusive, so the flag without the lock is one left behind.
void free_abandoned_terminal(const vx::FileDescriptor& terminal) {
  int exclusive = 0;
  if (::ioctl(terminal.get(), TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return;
  if (::flock(terminal.get(), LOCK_EX | LOCK_NB) != 0) return;
  ::ioctl(terminal.get(), TIOCNXCL);
  ::flock(terminal.get(), LOCK_UN);
}

}  // namespace

PtyGlove::PtyGlove(Glove glove)
    : port_(make_private_directory() / "glove"), glove_(std::move(glove)), sent_(Wearer::kRememberedSamples) {
  if (glove_.plugged()) open_terminal();
  server_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
}

PtyGlove::~PtyGlove() {
  server_.request_stop();
  server_.join();
  std::error_code ignored;
  std::filesystem::remove_all(port_.parent_path(), ignored);
}

// Only the server closes the terminal, since it may be waiting on it.
void PtyGlove::unplug() {
  std::unique_lock lock(mutex_);
  glove_.unplug();
  terminal_closed_.wait(lock, [this] { return !master_ || glove_.plugged(); });
}

void PtyGlove::plug_in() {
  std::unique_lock lock(mutex_);
  terminal_closed_.wait(lock, [this] { return !master_ || glove_.plugged(); });
  if (!master_) open_terminal();
  glove_.plug_in();
}

std::optional<uint64_t> PtyGlove::sent_at_ns(uint32_t sequence) const {
  const std::lock_guard lock(mutex_);
  const Sent& sent = sent_[sequence % sent_.size()];
  if (sent.sequence != sequence) return std::nullopt;
  return sent.at_ns;
}

void PtyGlove::open_terminal() {
  constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  vx::FileDescriptor master(posix_openpt(kFlags));
  std::array<char, 64> name{};
  check(master && grantpt(master.get()) == 0 && unlockpt(master.get()) == 0 &&
            ptsname_r(master.get(), name.data(), name.size()) == 0,
        "open a pseudo-terminal");

  // Raw from the start, or the terminal would echo the glove's bytes back to it.
  vx::FileDescriptor slave(open(name.data(), kFlags));
  termios settings{};
  check(slave && tcgetattr(slave.get(), &settings) == 0, "open the terminal's other end");
  cfmakeraw(&settings);
  check(tcsetattr(slave.get(), TCSANOW, &settings) == 0, "make the terminal raw");

  std::filesystem::create_symlink(name.data(), port_);
  master_ = std::move(master);
  slave_ = std::move(slave);
}

void PtyGlove::close_terminal() {
  std::error_code ignored;
  std::filesystem::remove(port_, ignored);
  master_.close();
  slave_.close();
  unsent_.reset();
  terminal_closed_.notify_all();
}

void PtyGlove::serve(const std::stop_token& stop) {
  uint64_t next_tick_ns = now_ns();
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (master_) receive();
    if (const uint64_t now = now_ns(); now >= next_tick_ns) {
      glove_.tick();
      if (slave_) free_abandoned_terminal(slave_);
      next_tick_ns = std::max(next_tick_ns, now - kMaxLagNs) + kTickNs;
    }
    if (master_) glove_.plugged() ? send() : close_terminal();
    const bool more_to_send = unsent_ || glove_.readable();
    wait_for_host(lock, more_to_send ? std::min(next_tick_ns, now_ns() + kBurstGapNs) : next_tick_ns);
  }
}

void PtyGlove::receive() {
  std::array<uint8_t, 1024> buffer;
  const ssize_t count = ::read(master_.get(), buffer.data(), buffer.size());
  if (count > 0) glove_.write(vx::ByteView(buffer).first(count));
}

void PtyGlove::send() {
  if (!unsent_) unsent_ = glove_.read_burst();
  if (!unsent_) return;
  vx::Bytes& bytes = unsent_->bytes;
  const uint64_t before_ns = now_ns();
  const ssize_t count = ::write(master_.get(), bytes.data(), bytes.size());
  if (count > 0) bytes.erase(bytes.begin(), bytes.begin() + count);
  if (!bytes.empty()) return;
  if (const auto sequence = unsent_->completes_sample) sent_[*sequence % sent_.size()] = {sequence, before_ns};
  unsent_.reset();
}

void PtyGlove::wait_for_host(std::unique_lock<std::mutex>& lock, uint64_t until_ns) {
  pollfd host{.fd = master_.get(), .events = POLLIN, .revents = 0};
  const timespec timeout{.tv_sec = 0, .tv_nsec = static_cast<long>(until_ns - std::min(until_ns, now_ns()))};
  lock.unlock();
  ppoll(&host, 1, &timeout, nullptr);
  lock.lock();
}

}  // namespace vx_sim
