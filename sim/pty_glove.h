// A glove on a pseudo-terminal, served in real time by a thread of its own. Any thread may call any member.
//
//   PtyGlove pty(Hand::kLeft);
//   config.port = pty.port().c_str();
//   pty.glove()->wearer().disturb(kIndex);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "sim/glove.h"

namespace vx_sim {

class PtyGlove {
 public:
  /// The glove, which is not served while this lives. Keep no reference into it beyond that.
  class Locked {
   public:
    Locked(std::mutex& mutex, Glove& glove) : lock_(mutex), glove_(glove) {}
    Glove* operator->() const { return &glove_; }

   private:
    std::lock_guard<std::mutex> lock_;
    Glove& glove_;
  };

  /// Throws `std::system_error` when there is no terminal to be had.
  explicit PtyGlove(Glove glove);
  explicit PtyGlove(vx::Hand side) : PtyGlove(Glove(side)) {}
  ~PtyGlove();

  /// A link to the terminal. It is gone while the glove is unplugged and comes back under the same name.
  const std::filesystem::path& port() const { return port_; }

  Locked glove() { return {mutex_, glove_}; }

  /// Both return once the host can tell. For another transmitter, change `glove()->memory()` in between.
  void unplug();
  void plug_in();

  /// The monotonic clock just before the write that carried the sample's last byte. Empty for a sample that was not
  /// sent, or that the wearer no longer remembers.
  std::optional<uint64_t> sent_at_ns(uint32_t sequence) const;

 private:
  struct Sent {
    std::optional<uint32_t> sequence;
    uint64_t at_ns = 0;
  };

  void open_terminal();
  void close_terminal();
  void serve(const std::stop_token& stop);
  void receive();
  void send();
  void wait_for_host(std::unique_lock<std::mutex>& lock, uint64_t until_ns);

  std::filesystem::path port_;

  mutable std::mutex mutex_;  ///< Guards all below.
  std::condition_variable terminal_closed_;
  Glove glove_;
  vx::FileDescriptor master_;
  vx::FileDescriptor slave_;  ///< Held open, so that the master outlasts a host that closes the port.
  std::optional<Glove::Burst> unsent_;
  std::vector<Sent> sent_;  ///< A ring, by sequence.

  std::jthread server_;
};

}  // namespace vx_sim
