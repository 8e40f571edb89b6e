// The diagnostic lines of the tracking. They are kept in memory and never printed.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fingers.h"

namespace velmora_magsensor {

/// How soon a line may follow itself.
enum class Repeat { kNextFrame, kRateLimited };

class StatusLog {
 public:
  static constexpr size_t kCapacity = 512;

  /// While it lives, every line that the log keeps is also appended to `lines`, which may be null.
  class InfoSink {
   public:
    InfoSink(StatusLog& log, std::vector<std::string>* lines) : log_(log) { log_.info_sink_ = lines; }
    InfoSink(const InfoSink&) = delete;
    InfoSink& operator=(const InfoSink&) = delete;
    ~InfoSink() { log_.info_sink_ = nullptr; }

   private:
    StatusLog& log_;
  };

  /// Keeps the line, unless it repeats the one before too soon. A full log forgets its oldest line.
  void logDiag(std::string_view line, uint32_t frame, Repeat repeat = Repeat::kNextFrame);

  /// For when frames are counted anew: the next line is no repeat, whatever it says.
  void forget_last_line() { last_line_frame_.reset(); }

  /// Oldest first.
  std::vector<std::string> lines() const;

 private:
  bool repeats_too_soon(std::string_view line, uint32_t frame, Repeat repeat) const;

  std::vector<std::string> ring_;
  size_t newest_ = 0;
  std::optional<uint32_t> last_line_frame_;
  std::vector<std::string>* info_sink_ = nullptr;
};

/// The log as one channel sees it in one frame. Only the index finger is heard: one channel tells enough.
class ChannelLog {
 public:
  ChannelLog(StatusLog& log, int channel, uint32_t frame) : log_(log), channel_(channel), frame_(frame) {}

  bool enabled() const { return channel_ == vx::kIndex; }

  template <typename... Args>
  void write(Repeat repeat, fmt::format_string<Args...> format, Args&&... args) const {
    if (!enabled()) return;
    fmt::memory_buffer line;
    fmt::format_to(std::back_inserter(line), "CH{} | ", channel_);
    fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
    log_.logDiag({line.data(), line.size()}, frame_, repeat);
  }

 private:
  StatusLog& log_;
  int channel_;
  uint32_t frame_;
};

}  // namespace velmora_magsensor
