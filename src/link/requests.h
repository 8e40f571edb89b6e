// Asking the glove something and waiting for the answer, and switching it between answering and streaming.
#pragma once

#include <optional>

#include "link/serial_port.h"
#include "protocol/glove_frame.h"

namespace vx {

/// The payload of the next intact frame with that command; noise and other frames are passed over. Empty when the
/// port fails or the time runs out. Time is counted in waits of 20 ms, and a wait that input ends early counts whole.
std::optional<Bytes> serial_read_reply(SerialPort& port, uint16_t command, std::chrono::milliseconds timeout);

/// Discards waiting input, sends the request with `kRequestSync` and returns the payload of its reply.
std::optional<Bytes> glove_request(SerialPort& port, const GloveFrame& request, uint16_t reply_command,
                                   std::chrono::milliseconds timeout);

void enter_request_mode(SerialPort& port);
void start_streaming(SerialPort& port);

}  // namespace vx
