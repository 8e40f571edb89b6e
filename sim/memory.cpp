/*
 * Builds the simulated glove's stored identity and parameter files, and lays out the byte payloads
 * that report them to a host. default_memory renders the parameters to text once; the payload
 * functions then only read that memory, so a changed file shows in the next reply. Lengths and
 * checksums are computed from the file text at each call and cannot fall out of step with it.
 * Numbers are stored little-endian at fixed offsets.
 */
#include "sim/memory.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "protocol/commands.h"
#include "protocol/glove_frame.h"
#include "sim/param_files.h"

namespace vx_sim {
namespace {

/// A file's length stands just before its CRC.
void store_file_facts(vx::Bytes& payload, size_t crc_offset, std::string_view file) {
  // With the CRC at 8 the length goes to 4, and with the CRC at 12 it goes to 8.
  vx::store_le<uint32_t>(payload, crc_offset - 4, file.size());
  vx::store_le<uint32_t>(payload, crc_offset, vx::glove_crc(vx::bytes_of(file)));
}

}  // namespace

GloveMemory default_memory(vx::Hand side, const GloveParams& params) {
  GloveMemory memory;
  memory.hand_type = side == vx::Hand::kLeft ? 0 : 1;
  // The hand type is part of the first word, so the left hand's ends in 00 and the right's in 01;
  // the channel added below tells the receivers of one glove apart.
  const uint32_t batch = 0x00A1B200U + memory.hand_type;
  memory.tx_serial = {batch, 0x3438510DU, 0x7E00C0DEU};
  memory.tx_file = transmitter_text(params.transmitter);
  for (uint32_t channel = 0; channel < vx::kChannelCount; ++channel) {
    ReceiverMemory& receiver = memory.receivers[channel];
    receiver.serial = {batch, 0x3438510EU, 0x2C00F000U + channel};
    receiver.calib_flag = true;
    receiver.file = receiver_text(params.receivers[channel]);
  }
  return memory;
}

std::optional<int> requested_channel(uint16_t command) {
  const int channel = command - vx::kCommandRxParams;
  // A command below the first receiver's gives a negative channel and is refused like one past the
  // last.
  if (channel < 0 || channel >= vx::kChannelCount) return std::nullopt;
  return channel;
}

vx::Bytes info_payload(const GloveMemory& memory) {
  vx::Bytes payload(kInfoPayloadSize);
  std::iota(payload.begin(), payload.end(), 0);
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    // A serial takes 12 bytes, so six receivers fill bytes 12 to 83 and the transmitter's follows
    // at 84. The fill with offsets must come first, or it would overwrite these fields.
    vx::store_le<Serial>(payload, 12 + channel * sizeof(Serial), memory.receivers[channel].serial);
    payload[224 + channel] = memory.receivers[channel].calib_flag ? 1 : 0;
  }
  vx::store_le<Serial>(payload, 84, memory.tx_serial);
  payload[232] = memory.hand_type;
  payload[233] = memory.other_calib;
  return payload;
}

vx::Bytes tx_info_payload(const GloveMemory& memory) {
  vx::Bytes payload(kTxInfoMinSize);
  payload[0] = 0x10;  // Only the low four bits are the status.
  store_file_facts(payload, kTxInfoCrcOffset, memory.tx_file);
  // The field is appended at byte 12, making the reply 16 bytes long; a stored 0 is still sent,
  // and only an empty optional shortens it.
  if (memory.tx_max_length) vx::append_le<uint32_t>(payload, *memory.tx_max_length);
  return payload;
}

vx::Bytes tx_data_payload(const GloveMemory& memory, uint32_t offset, uint32_t length) {
  const std::string_view file = memory.tx_file;
  const std::string_view data =
      file.substr(std::min<size_t>(offset, file.size()), std::min(length, memory.tx_chunk_limit));
  vx::Bytes payload(kTxDataOffset);
  vx::store_le<uint32_t>(payload, 4, offset);
  vx::store_le<uint32_t>(payload, 8, data.size());
  vx::append(payload, vx::bytes_of(data));
  return payload;
}

vx::Bytes receiver_payload(const ReceiverMemory& receiver) {
  constexpr size_t kNameOffset = 20;
  constexpr size_t kNameSize = 48;
  vx::Bytes payload(kReceiverDataOffset);
  // An empty file is marked by a 1 here, while the rest of the layout stays the same.
  payload[0] = receiver.file.empty() ? 1 : 0;
  store_file_facts(payload, kReceiverCrcOffset, receiver.file);
  vx::store_le<uint32_t>(payload, 16, receiver.max_length);
  std::ranges::copy(receiver.file_name.substr(0, kNameSize), payload.begin() + kNameOffset);
  // Not zero, so that a host which reads a name of full length past its end shows.
  vx::store_le<uint16_t>(payload, kNameOffset + kNameSize, 0x2121);
  vx::append(payload, vx::bytes_of(receiver.file));
  return payload;
}

}  // namespace vx_sim
