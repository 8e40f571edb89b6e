// Numbers as text, whatever locale the host has set. Reading goes through `read_number`, printing through {fmt}; the
// C library's strtod and printf and the C++ streams follow the locale and are not used for numbers.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vx {

struct NumberPrefix {
  double value = 0.0;
  size_t length = 0;          ///< Characters used, leading white space included.
  bool out_of_range = false;  ///< Overflow or underflow; `value` is then infinite, zero or subnormal.
};

/// The longest number at the start of `text`, as strtod reads it in the "C" locale: white space, a sign, then decimal
/// or hexadecimal notation, "inf" or "nan". Empty when no number stands there.
std::optional<NumberPrefix> read_number(std::string_view text);

}  // namespace vx
