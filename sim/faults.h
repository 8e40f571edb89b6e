// The ways in which a glove can misbehave.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "protocol/glove_frame.h"

namespace vx_sim {

enum class Fault {
  kSilent,        ///< Nothing is sent.
  kNoisy,         ///< Stray bytes, another command's frame and a damaged frame come first.
  kSplit,         ///< The frame takes several reads. The first ends inside the sync pair, the last is one byte.
  kShort,         ///< A sound frame whose payload is one byte less than the host can use.
  kTruncated,     ///< Only the first half of the frame is sent.
  kWrongCrc,      ///< Of the frame.
  kWrongFileCrc,  ///< A sound frame, but the parameter file and its CRC do not agree.
  kErrorStatus,   ///< The status of a reply about a parameter file is not 0.
  kUnplug,        ///< The cable is pulled instead.
};

/// `{Fault::kUnplug, vx::kCommandTxReadData, 1}` pulls the cable at the second request for the transmitter's data.
struct Misbehaviour {
  Fault fault;
  /// The command of the requests or of the streamed samples that it applies to. Empty means every request.
  std::optional<uint16_t> command = std::nullopt;
  int skip = 0;                                 ///< So many go well first.
  int times = std::numeric_limits<int>::max();  ///< Then so many go wrong.
};

/// What goes on the wire for the frame, one element for each read.
std::vector<vx::Bytes> transmit(vx::GloveFrame frame, std::optional<Fault> fault);

}  // namespace vx_sim
