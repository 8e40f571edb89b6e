#include "link/requests.h"

#include <algorithm>

#include "protocol/commands.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr auto kWaitSlice = 20ms;
constexpr size_t kReadChunkSize = 1024;
constexpr size_t kMaxReplyPayload = 65525;

/// Finds the frames in what the glove has sent so far.
class ReplyScanner {
 public:
  void feed(ByteView bytes) { append(pending_, bytes); }

  std::optional<Bytes> take_reply(uint16_t command) {
    while (seek_header()) {
      const size_t length = load_le<uint16_t>(pending_, kFrameLengthOffset);
      if (length > kMaxReplyPayload) {
        discard(kGloveSync.size());
        continue;
      }
      if (pending_.size() < length + kFrameOverhead) break;

      const ByteView frame(pending_.data(), length + kFrameOverhead);
      if (load_le<uint16_t>(frame, kFrameCommandOffset) == command && frame_crc_matches(frame)) {
        const ByteView payload = frame.subspan(kFrameHeaderSize, length);
        return Bytes(payload.begin(), payload.end());
      }
      discard(frame.size());
    }
    return std::nullopt;
  }

 private:
  /// Drops what precedes the first sync pair. True when a whole header then stands at the front.
  bool seek_header() {
    if (pending_.size() < kFrameHeaderSize) return false;
    const auto sync = std::search(pending_.begin(), pending_.end(), kGloveSync.begin(), kGloveSync.end());
    // Without a pair, the last byte may still be the first half of one.
    pending_.erase(pending_.begin(), sync == pending_.end() ? sync - 1 : sync);
    return pending_.size() >= kFrameHeaderSize;
  }

  void discard(size_t count) { pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(count)); }

  Bytes pending_;
};

/// Waits one slice and feeds the scanner what arrives. False when the port has failed.
bool receive_slice(SerialPort& port, ReplyScanner& scanner) {
  const auto outcome = port.wait(SerialPort::Direction::kRead, kWaitSlice);
  if (outcome != SerialPort::Wait::kReady) return outcome != SerialPort::Wait::kFailed;

  std::array<uint8_t, kReadChunkSize> chunk;
  const ssize_t count = port.read(chunk);
  if (count <= 0) return count < 0 && is_transient_error();
  scanner.feed(ByteView(chunk).first(count));
  return true;
}

}  // namespace

std::optional<Bytes> serial_read_reply(SerialPort& port, uint16_t command, std::chrono::milliseconds timeout) {
  ReplyScanner scanner;
  auto counted = 0ms;
  do {
    if (!receive_slice(port, scanner)) break;
    if (auto reply = scanner.take_reply(command)) return reply;
    counted += kWaitSlice;
  } while (counted < timeout);
  return std::nullopt;
}

std::optional<Bytes> glove_request(SerialPort& port, const GloveFrame& request, uint16_t reply_command,
                                   std::chrono::milliseconds timeout) {
  serial_drain(port);
  if (!serial_write_all(port, build_glove_frame(kRequestSync, request.command, request.payload))) return std::nullopt;
  return serial_read_reply(port, reply_command, timeout);
}

void enter_request_mode(SerialPort& port) {
  serial_drain(port);
  serial_write_text(port, kAtEndOfLine);
  port.pause(40ms);
  serial_drain(port);
  serial_write_text(port, kAtRequestMode);
  port.pause(300ms);
  serial_drain(port);
}

void start_streaming(SerialPort& port) {
  constexpr int kRepeats = 2;  // The glove confirms nothing, so it is told twice.
  serial_write_text(port, kAtEndOfLine);
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    serial_write_text(port, kAtStreamToHost);
    port.pause(40ms);
    serial_write_text(port, kAtStreamMode);
    port.pause(60ms);
  }
  port.pause(150ms);
}

}  // namespace vx
