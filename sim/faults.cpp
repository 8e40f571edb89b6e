/*
 * Turns one glove frame into the chunks of bytes a host reads, with at most one fault worked in.
 * Faults of content change the payload before the frame is built around it; faults of transport
 * act on the finished bytes.
 */
#include "sim/faults.h"

#include "protocol/commands.h"
#include "sim/memory.h"

namespace vx_sim {
namespace {

size_t least_usable_size(const vx::GloveFrame& frame) {
  if (frame.command == vx::kCommandTxGetInfo) return kTxInfoMinSize;
  if (frame.command == vx::kCommandTxReadData) return kTxDataOffset + 1;
  return frame.payload.size();
}

// In the data reply the last payload byte changes instead of a CRC, so it no longer fits the CRC
// given in the info reply.
void spoil_file(vx::GloveFrame& frame) {
  if (frame.command == vx::kCommandTxGetInfo) frame.payload[kTxInfoCrcOffset] ^= 1;
  if (frame.command == vx::kCommandTxReadData) frame.payload.back() ^= 1;
  if (requested_channel(frame.command)) frame.payload[kReceiverCrcOffset] ^= 1;
}

void spoil_payload(vx::GloveFrame& frame, Fault fault) {
  if (fault == Fault::kShort) frame.payload.resize(least_usable_size(frame) - 1);
  if (fault == Fault::kWrongFileCrc) spoil_file(frame);
  if (fault == Fault::kErrorStatus && (frame.command == vx::kCommandTxGetInfo || requested_channel(frame.command))) {
    frame.payload[0] |= 2;
  }
}

vx::Bytes with_wrong_crc(vx::Bytes frame) {
  frame.back() ^= 1;
  return frame;
}

vx::Bytes after_noise(const vx::Bytes& frame) {
  constexpr uint16_t kUnknownCommand = 0x0042;
  vx::Bytes bytes = {'O', 'K', '\r', '\n', 0x00, 0xAA, 0x13, 0x55, 0xFF};
  vx::append(bytes, vx::build_glove_frame(vx::kGloveSync, kUnknownCommand, vx::bytes_of("noise")));
  // Its payload differs too, so a host that takes it for the real one goes wrong.
  vx::Bytes damaged = frame;
  // Header and trailing CRC stay as they were, so the CRC contradicts the changed payload.
  for (size_t i = vx::kFrameHeaderSize; i < damaged.size() - sizeof(uint32_t); ++i) damaged[i] ^= 1;
  vx::append(bytes, damaged);
  vx::append(bytes, frame);
  return bytes;
}

std::vector<vx::Bytes> in_pieces(const vx::Bytes& frame) {
  std::vector<vx::Bytes> pieces;
  auto begin = frame.begin();
  // The ends must not decrease, as each piece starts where the last one stopped: 40 bytes are cut
  // at 1, just inside the header's end, 20, 39 and 40.
  for (const size_t end : {size_t{1}, vx::kFrameHeaderSize - 1, frame.size() / 2, frame.size() - 1, frame.size()}) {
    pieces.emplace_back(begin, frame.begin() + end);
    begin = frame.begin() + end;
  }
  return pieces;
}

}  // namespace

std::vector<vx::Bytes> transmit(vx::GloveFrame frame, std::optional<Fault> fault) {
  if (fault) spoil_payload(frame, *fault);
  vx::Bytes bytes = vx::build_glove_frame(vx::kGloveSync, frame.command, frame.payload);
  // An empty optional equals no fault, so a frame without one passes all these tests and leaves
  // whole, in one piece.
  if (fault == Fault::kSilent || fault == Fault::kUnplug) return {};
  if (fault == Fault::kNoisy) return {after_noise(bytes)};
  if (fault == Fault::kSplit) return in_pieces(bytes);
  if (fault == Fault::kWrongCrc) return {with_wrong_crc(bytes)};
  if (fault == Fault::kTruncated) bytes.resize(bytes.size() / 2);
  return {bytes};
}

}  // namespace vx_sim
