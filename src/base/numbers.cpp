/*
 * Parses a leading number with `from_chars`, which ignores the locale, and adds what that lacks
 * beside strtod: white space, a plus sign, the 0x prefix and a value on overflow. `read_number`
 * strips blanks and sign, tries hexadecimal, then decimal, and puts the sign and the skipped
 * length back.
 */
#include "base/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace vx {
namespace {

/// Tells an overflow from an underflow, which from_chars reports alike: does the first significant digit stand left
/// of the point once the exponent is applied?
bool is_huge(std::string_view number, bool hexadecimal) {
  const size_t marker = std::min(number.find_first_of(hexadecimal ? "pP" : "eE"), number.size());
  const std::string_view digits = number.substr(0, marker);
  const auto point = static_cast<double>(std::min(digits.find('.'), digits.size()));
  const double places = point - static_cast<double>(digits.find_first_not_of("0."));
  const double exponent = marker < number.size() ? read_number(number.substr(marker + 1))->value : 0.0;
  // "1e400" gives 1 + 400, so huge; "0.001e-400" gives 1 - 4 - 400, so not. A hexadecimal digit
  // counts four, as its exponent is binary.
  return places * (hexadecimal ? 4 : 1) + exponent > 0;
}

std::optional<NumberPrefix> read_magnitude(std::string_view text, bool hexadecimal) {
  // The sign is already taken, and `from_chars` would accept a second minus, as in "--1".
  if (text.starts_with('-')) return std::nullopt;
  NumberPrefix number;
  const auto format = hexadecimal ? std::chars_format::hex : std::chars_format::general;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number.value, format);
  if (error == std::errc::invalid_argument) return std::nullopt;
  number.length = end - text.data();
  if (error == std::errc::result_out_of_range) {
    number.value = is_huge(text.substr(0, number.length), hexadecimal) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  // A subnormal may parse without an error, so it is looked for separately.
  number.out_of_range = error != std::errc() || std::fpclassify(number.value) == FP_SUBNORMAL;
  return number;
}

std::optional<NumberPrefix> read_hexadecimal(std::string_view text) {
  constexpr std::string_view kFirstCharacters = "0123456789abcdefABCDEF.";
  // Without a digit or point after it, "0x" is no prefix: "0xg" reads as decimal 0, length 1.
  const bool marked =
      (text.starts_with("0x") || text.starts_with("0X")) && text.find_first_of(kFirstCharacters, 2) == 2;
  auto number = marked ? read_magnitude(text.substr(2), true) : std::nullopt;
  if (number) number->length += 2;
  return number;
}

}  // namespace

std::optional<NumberPrefix> read_number(std::string_view text) {
  std::string_view rest = trim_front(text);
  const bool negative = rest.starts_with('-');
  if (negative || rest.starts_with('+')) rest.remove_prefix(1);

  auto number = read_hexadecimal(rest);
  if (!number) number = read_magnitude(rest, false);
  if (!number) return std::nullopt;
  if (negative) number->value = -number->value;
  number->length += text.size() - rest.size();
  return number;
}

}  // namespace vx
