/*
 * Fetches parameter files over the serial port by two routes. The transmitter's takes several
 * exchanges: describe_transmitter_file gets the size and CRC, then read_next_chunk is called until
 * that many bytes have arrived, and a failure anywhere starts the whole file again while attempts
 * remain. A receiver's file comes whole in a single reply, which parse_receiver_reply takes apart.
 * Both routes check the bytes received against the size and CRC that the glove declared.
 */
#include "link/param_transfer.h"

#include <algorithm>

#include "base/log.h"
#include "link/requests.h"
#include "protocol/commands.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

// For the log: the length on the wire, payload plus framing, or 0 if no reply came.
size_t frame_size(const std::optional<Bytes>& payload) { return payload ? payload->size() + kFrameOverhead : 0; }

/// A reply may name the largest length it allows; 0 leaves that to the host.
uint32_t limit_or(uint32_t declared, uint32_t fallback) { return declared != 0 ? declared : fallback; }

/// The transmitter's description of its file.
struct TransmitterFile {
  uint32_t size;
  uint32_t crc;
};

// The reply: status (low 4 bits) at 0, size at 4, CRC at 8 and, if it reaches that far, the largest size at 12.
std::optional<TransmitterFile> describe_transmitter_file(SerialPort& port) {
  constexpr auto kTimeout = 8000ms;
  constexpr size_t kMinReplySize = 12;
  constexpr uint32_t kDefaultMaxSize = 32504;
  constexpr uint32_t kHardMaxSize = 1 << 20;  // Whatever the glove allows itself.

  if (!serial_write_all(port, build_glove_frame(kGloveSync, kCommandTxGetInfo))) {
    verbose_log("glove_param: TX GetInfo write failed\n");
    return std::nullopt;
  }
  const auto reply = serial_read_reply(port, kCommandTxGetInfo, kTimeout);
  if (!reply || reply->size() < kMinReplySize) {
    verbose_log("glove_param: TX GetInfo timeout (got {} bytes)\n", frame_size(reply));
    return std::nullopt;
  }
  const unsigned status = reply->front() & 0x0F;
  const TransmitterFile file{load_le<uint32_t>(*reply, 4), load_le<uint32_t>(*reply, 8)};
  const uint32_t declared_max = reply->size() >= 16 ? load_le<uint32_t>(*reply, 12) : 0;
  // The glove's own limit counts, but not beyond 1 MiB: a declared 0 gives 32504, and 2097152 is
  // cut to 1048576.
  if (status != 0 || file.size == 0 || file.size > std::min(limit_or(declared_max, kDefaultMaxSize), kHardMaxSize)) {
    verbose_log("glove_param: TX GetInfo status={} total_len={}\n", status, file.size);
    return std::nullopt;
  }
  return file;
}

/// Asks for what follows `data` and appends as much as the glove sends, whatever was asked for.
bool read_next_chunk(SerialPort& port, uint32_t total_size, Bytes& data) {
  constexpr auto kTimeout = 5000ms;
  constexpr size_t kChunkSize = 1024;
  constexpr size_t kDataOffset = 16;

  Bytes request;
  // The request is the offset, then the length. A file of 2500 bytes is asked for as 0 and 1024,
  // 1024 and 1024, then 2048 and 452, if each reply brings what was asked. The caller must see to
  // it that data is still shorter than total_size, or the subtraction would wrap.
  append_le<uint32_t>(request, data.size());
  append_le<uint32_t>(request, std::min(total_size - data.size(), kChunkSize));
  if (!serial_write_all(port, build_glove_frame(kGloveSync, kCommandTxReadData, request))) {
    verbose_log("glove_param: TX ReadData write failed at offset={}\n", data.size());
    return false;
  }
  const auto reply = serial_read_reply(port, kCommandTxReadData, kTimeout);
  // A reply with nothing after its 16 leading bytes is a failure, so each success adds at least
  // one byte and the caller's loop ends.
  if (!reply || reply->size() <= kDataOffset) {
    verbose_log("glove_param: TX ReadData timeout at offset={} (got {} bytes)\n", data.size(), frame_size(reply));
    return false;
  }
  append(data, ByteView(*reply).subspan(kDataOffset));
  return true;
}

std::optional<Bytes> read_transmitter_file(SerialPort& port) {
  serial_drain(port);
  serial_drain(port);
  const auto file = describe_transmitter_file(port);
  if (!file) return std::nullopt;

  Bytes data;
  while (data.size() < file->size) {
    if (!read_next_chunk(port, file->size, data)) return std::nullopt;
  }
  // The last chunk can overshoot, as its length is not checked on arrival; the size comparison
  // catches that.
  if (data.size() != file->size || glove_crc(data) != file->crc) {
    verbose_log("glove_param: TX CRC/size mismatch got={} want={}\n", data.size(), file->size);
    return std::nullopt;
  }
  return data;
}

// The reply: status at 0, size at 8, CRC at 12, the largest size at 16, then the name and the data.
std::optional<ReceiverParams> parse_receiver_reply(ByteView reply) {
  constexpr size_t kNameOffset = 20;
  constexpr size_t kMaxNameSize = 48;
  constexpr size_t kDataOffset = 72;
  constexpr uint32_t kDefaultMaxSize = 16384;

  // The length check comes first: the loads below and the subtraction from reply.size() rely on at
  // least 72 bytes.
  if (reply.size() < kDataOffset || load_le<uint16_t>(reply, 0) != 0) return std::nullopt;
  const uint32_t size = load_le<uint32_t>(reply, 8);
  const uint32_t max_size = limit_or(load_le<uint32_t>(reply, 16), kDefaultMaxSize);
  // A reply of 1072 bytes can hold at most 1000 of data. Bytes after the declared size are
  // ignored.
  if (size == 0 || size > max_size || size > reply.size() - kDataOffset) return std::nullopt;
  const ByteView data = reply.subspan(kDataOffset, size);
  if (glove_crc(data) != load_le<uint32_t>(reply, 12)) return std::nullopt;

  const std::string_view name = text_of(reply.subspan(kNameOffset, kMaxNameSize));
  // A name that fills all 48 bytes has no terminator; find then gives npos and substr keeps the
  // whole.
  return ReceiverParams{std::string(name.substr(0, name.find('\0'))), Bytes(data.begin(), data.end())};
}

}  // namespace

std::optional<Bytes> download_transmitter_params(SerialPort& port) {
  constexpr int kAttempts = 3;
  constexpr auto kRetryPause = 400ms;

  verbose_log("glove_param: downloading TX calib (0x75F8/0x75F9)...\n");
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (auto data = read_transmitter_file(port)) return data;
    verbose_log("glove_param: TX download attempt {}/{} failed\n", attempt, kAttempts);
    port.pause(kRetryPause);
  }
  user_message("从手套读取参数失败，请重试。\n");
  return std::nullopt;
}

std::optional<ReceiverParams> download_receiver_params(SerialPort& port, int channel) {
  constexpr auto kTimeout = 12000ms;

  const auto command = static_cast<uint16_t>(kCommandRxParams + channel);
  verbose_log("glove_param: downloading RX ch{} (0x{:04X})...\n", channel, command);
  const auto reply = glove_request(port, {command, {}}, command, kTimeout);
  auto params = reply ? parse_receiver_reply(*reply) : std::nullopt;
  if (!params) verbose_log("glove_param: RX ch{} download failed, skip\n", channel);
  return params;
}

}  // namespace vx
