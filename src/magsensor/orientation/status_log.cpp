/*
 * Stores lines in a ring that grows to its capacity and then overwrites the oldest, with `newest_`
 * marking the latest entry.
 */
#include "magsensor/orientation/status_log.h"

#include <algorithm>

namespace velmora_magsensor {

void StatusLog::logDiag(std::string_view line, uint32_t frame, Repeat repeat) {
  constexpr size_t kLineBytes = 192;  // Room for any of the lines, so that a full log no longer allocates.
  if (repeats_too_soon(line, frame, repeat)) return;
  newest_ = ring_.empty() ? 0 : (newest_ + 1) % kCapacity;
  if (newest_ == ring_.size()) ring_.emplace_back().reserve(kLineBytes);
  ring_[newest_] = line;
  last_line_frame_ = frame;
  if (info_sink_) info_sink_->emplace_back(line);
}

std::vector<std::string> StatusLog::lines() const {
  std::vector<std::string> lines = ring_;
  // In a full ring the line after the newest is the oldest; in a growing one it is the end, and
  // nothing moves.
  if (!lines.empty()) std::rotate(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(newest_) + 1, lines.end());
  return lines;
}

bool StatusLog::repeats_too_soon(std::string_view line, uint32_t frame, Repeat repeat) const {
  constexpr uint32_t kRateLimitFrames = 240;
  if (!last_line_frame_ || line != ring_[newest_]) return false;
  // A limit of 1 refuses only a repeat within the same frame. Under 240, a line kept at frame 100
  // is accepted again at 340.
  return frame - *last_line_frame_ < (repeat == Repeat::kRateLimited ? kRateLimitFrames : 1);
}

}  // namespace velmora_magsensor
