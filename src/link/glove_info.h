// What the glove says of itself: its modules' serial numbers, which of them hold parameters, and its hand.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/fingers.h"
#include "link/serial_port.h"

namespace vx {

/// 96 bits; all zero where no module is fitted.
using SerialNumber = std::array<uint32_t, 3>;

/// Laid out like the record that the host receives, which is why it has gaps that the glove's reply has not.
struct GloveInfo {
  std::array<uint32_t, 3> ident;
  std::array<uint8_t, 4> zero_a;
  PerChannel<SerialNumber> rx_serial;
  SerialNumber tx_serial;
  PerChannel<uint32_t> channel_word_a;
  PerChannel<uint32_t> channel_word_b;
  PerChannel<uint16_t> channel_half;
  std::array<uint8_t, 16> extra_bytes;
  std::array<uint8_t, 4> zero_b;
  PerChannel<uint32_t> channel_word_c;
  std::array<uint32_t, 7> unit_word;
  PerChannel<uint8_t> calib_flag;  ///< Not 0: the glove holds parameters for that receiver.
  std::array<uint8_t, 2> tail_bytes;
  uint8_t hand_type;
  uint8_t other_calib;
  std::array<uint8_t, 2> zero_c;

  Hand hand() const { return hand_type == 0 ? Hand::kLeft : Hand::kRight; }
};

/// Leaves the glove in request mode. Tells the user when it does not answer.
std::optional<GloveInfo> query_glove_info(SerialPort& port);

/// The developer's line for a port on which `query_glove_info` got no answer: what to check. `component` begins it.
void log_silent_port(std::string_view component, const std::string& port_path, int baud);

/// Opens the port only to ask which hand the glove on it is.
std::optional<Hand> probe_hand(const std::string& port_path, int baud);

/// 24 upper-case hexadecimal digits.
std::string format_serial(const SerialNumber& serial);

}  // namespace vx
