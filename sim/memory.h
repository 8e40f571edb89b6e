// What a glove knows of itself, and the replies in which it tells the host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "sim/field.h"

namespace vx_sim {

using Serial = std::array<uint32_t, 3>;

/// Default-constructed, a channel without a module: it streams zeros.
struct ReceiverMemory {
  Serial serial{};
  bool calib_flag = false;
  std::string file;
  std::string file_name;    ///< Up to 48 bytes are sent. Empty leaves the naming to the host.
  uint32_t max_length = 0;  ///< The largest file that the glove says it can hold; 0 leaves it to the host.
};

struct GloveMemory {
  uint8_t hand_type = 1;  ///< 0 is left.
  uint8_t other_calib = 0;
  Serial tx_serial{};
  std::string tx_file;
  std::optional<uint32_t> tx_max_length = 0;  ///< As a receiver's; when empty, the reply ends before it.
  uint32_t tx_chunk_limit = 1024;             ///< No reply carries more of the file than this.
  vx::PerChannel<ReceiverMemory> receivers;
};

/// All six receivers, with serial numbers that differ between the hands.
GloveMemory default_memory(vx::Hand side, const GloveParams& params);

inline constexpr size_t kInfoPayloadSize = 252;
inline constexpr size_t kTxInfoMinSize = 12;
inline constexpr size_t kTxInfoCrcOffset = 8;
inline constexpr size_t kTxDataOffset = 16;
inline constexpr size_t kReceiverCrcOffset = 12;
inline constexpr size_t kReceiverDataOffset = 72;

/// The receiver whose file a command is about.
std::optional<int> requested_channel(uint16_t command);

/// The payloads of the four replies. In the first, a byte without a meaning here holds its own offset.
vx::Bytes info_payload(const GloveMemory& memory);
vx::Bytes tx_info_payload(const GloveMemory& memory);
vx::Bytes tx_data_payload(const GloveMemory& memory, uint32_t offset, uint32_t length);
vx::Bytes receiver_payload(const ReceiverMemory& receiver);

}  // namespace vx_sim
