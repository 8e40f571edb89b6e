#include "protocol/glove_frame.h"

#include <zlib.h>

namespace vx {

uint32_t glove_crc(ByteView bytes, uint32_t crc) {
  if (bytes.empty()) return crc;
  // zlib inverts the register on the way in and on the way out.
  return ~static_cast<uint32_t>(crc32_z(~crc, bytes.data(), bytes.size()));
}

Bytes build_glove_frame(FrameSync sync, uint16_t command, ByteView payload) {
  Bytes frame;
  frame.reserve(payload.size() + kFrameOverhead);
  append(frame, sync);
  append_le<uint16_t>(frame, command);
  append_le<uint16_t>(frame, payload.size());
  append(frame, payload);
  append_le<uint32_t>(frame, glove_crc(frame));
  return frame;
}

bool frame_crc_matches(ByteView frame) {
  const size_t covered = frame.size() - sizeof(uint32_t);
  return glove_crc(frame.first(covered)) == load_le<uint32_t>(frame, covered);
}

}  // namespace vx
