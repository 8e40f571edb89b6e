/*
 * Asks a glove on a serial port to describe itself and decodes the binary reply into a GloveInfo.
 * query_glove_info switches the port to request mode, then repeats the request until a long enough
 * reply arrives or the attempts run out; parse_glove_info unpacks it. probe_hand runs the same
 * query on a port it opens itself and keeps only the hand.
 */
#include "link/glove_info.h"

#include <cerrno>

#include "base/log.h"
#include "link/requests.h"
#include "protocol/commands.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr int kAttempts = 3;
constexpr auto kReplyTimeout = 1500ms;
constexpr auto kRetryPause = 200ms;
constexpr size_t kRequestPayloadSize = 24;
constexpr size_t kMinReplyPayloadSize = 252;

/// Fills the fields one after another from the front of `bytes`.
template <typename... Fields>
void unpack(ByteView bytes, Fields&... fields) {
  ((fields = load_le<Fields>(bytes, 0), bytes = bytes.subspan(sizeof(Fields))), ...);
}

// The order of the arguments is the order on the wire, so it must not change. zero_a, zero_b and
// zero_c are left out: the reply does not carry them, and the initialiser keeps them zero.
GloveInfo parse_glove_info(ByteView payload) {
  GloveInfo info{};
  unpack(payload, info.ident, info.rx_serial, info.tx_serial, info.channel_word_a, info.channel_word_b,
         info.channel_half, info.extra_bytes, info.channel_word_c, info.unit_word, info.calib_flag, info.tail_bytes,
         info.hand_type, info.other_calib);
  return info;
}

}  // namespace

std::optional<GloveInfo> query_glove_info(SerialPort& port) {
  enter_request_mode(port);
  const GloveFrame request{kCommandGloveInfo, Bytes(kRequestPayloadSize)};
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const auto reply = glove_request(port, request, kCommandGloveInfoReply, kReplyTimeout);
    // A reply shorter than 252 bytes counts as none and uses up an attempt, as parse_glove_info
    // does no length check of its own.
    if (reply && reply->size() >= kMinReplyPayloadSize) return parse_glove_info(*reply);
    verbose_log("glove_param: version query no reply, retry {}/{}\n", attempt, kAttempts);
    port.pause(kRetryPause);
  }
  user_message("手套没有响应，请确认已插上并通电。\n");
  return std::nullopt;
}

void log_silent_port(std::string_view component, const std::string& port_path, int baud) {
  verbose_log(
      "{}: no glove answered on {} in {} requests of {} ms each: check that this is the glove's port, that "
      "the glove is plugged in and on, and that it runs at {} baud\n",
      component, port_path, kAttempts, kReplyTimeout.count(), line_baud(baud));
}

std::optional<Hand> probe_hand(const std::string& port_path, int baud) {
  const auto port = serial_open(port_path, baud);
  if (!port) {
    verbose_log("mag_bridge_probe_hand: open {} failed: {}\n", port_path, error_text(errno));
    return std::nullopt;
  }
  const auto info = query_glove_info(*port);
  if (!info) {
    log_silent_port("mag_bridge_probe_hand", port_path, baud);
    return std::nullopt;
  }
  return info->hand();
}

std::string format_serial(const SerialNumber& serial) {
  return fmt::format("{:08X}{:08X}{:08X}", serial[0], serial[1], serial[2]);
}

}  // namespace vx
