// Reading a module's parameter file out of the glove, which must be in request mode. What is returned has passed its
// CRC.
#pragma once

#include <optional>
#include <string>

#include "link/serial_port.h"

namespace vx {

struct ReceiverParams {
  std::string file_name;  ///< As the glove gives it: possibly empty, and not to be trusted.
  Bytes data;
};

/// Reads the file in chunks, in up to three attempts. Tells the user when all fail.
std::optional<Bytes> download_transmitter_params(SerialPort& port);

/// One request, one attempt.
std::optional<ReceiverParams> download_receiver_params(SerialPort& port, int channel);

}  // namespace vx
