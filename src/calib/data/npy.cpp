/*
 * Turns ".npy" bytes into an NpyArray and back. parse_npy cuts the input into header text and
 * elements, searches the text for three dictionary keys, and works out the byte count before it
 * copies the elements. The typed copies then compare item size and kind with what that header
 * said. The header is searched as text and not evaluated as Python. Small helpers report absence
 * with an empty optional, which their callers turn into a Failure or a default.
 */
#include "calib/data/npy.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/text.h"

namespace vx_calib {
namespace {

using vx::Failure;
using vx::Result;

constexpr std::string_view kMagic = "\x93NUMPY";
constexpr size_t kVersionAt = 6;
constexpr size_t kHeaderLengthAt = 8;
constexpr size_t kVersion1Preamble = kHeaderLengthAt + sizeof(uint16_t);
constexpr size_t kVersion2Preamble = kHeaderLengthAt + sizeof(uint32_t);
constexpr size_t kElementAlignment = 16;
constexpr size_t kNowhere = std::string_view::npos;

// Both are views into the caller's bytes and hold only as long as those do.
struct Sections {
  std::string_view header;
  vx::ByteView elements;
};

Result<Sections> split_sections(vx::ByteView bytes) {
  if (bytes.size() < kVersion1Preamble || !vx::text_of(bytes).starts_with(kMagic)) return Failure{"not an .npy"};
  const uint8_t version = bytes[kVersionAt];
  if (version != 1 && version != 2) return Failure{"unsupported npy version"};

  const size_t preamble = version == 1 ? kVersion1Preamble : kVersion2Preamble;
  // A file of 10 or 11 bytes passes the first check, which is for version 1, but is too short for
  // the four-byte length of version 2.
  if (bytes.size() < preamble) return Failure{"npy header OOB"};
  const size_t length =
      version == 1 ? vx::load_le<uint16_t>(bytes, kHeaderLengthAt) : vx::load_le<uint32_t>(bytes, kHeaderLengthAt);
  // Comparing with what is left after the preamble cannot wrap, because the preamble is known to
  // fit by now.
  if (length > bytes.size() - preamble) return Failure{"npy header OOB"};
  return Sections{vx::text_of(bytes.subspan(preamble, length)), bytes.subspan(preamble + length)};
}

/// What follows the first `marker`.
std::optional<std::string_view> after(std::string_view text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == kNowhere) return std::nullopt;
  return text.substr(at + marker.size());
}

std::optional<std::string_view> between(std::string_view text, std::string_view open, char close) {
  const auto rest = after(text, open);
  if (!rest || rest->find(close) == kNowhere) return std::nullopt;
  return rest->substr(0, rest->find(close));
}

std::optional<uint64_t> whole_number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
  if (error != std::errc() || end != text.end()) return std::nullopt;
  return value;
}

Result<std::string> read_descr(std::string_view header) {
  const auto rest = after(header, "'descr'");
  if (!rest) return Failure{"npy missing descr"};
  // Stepping over the colon first, "'descr': '<f8', ..." leaves " '<f8', ..." and the quotes then
  // yield "<f8".
  const auto descr = between(after(*rest, ":").value_or(*rest), "'", '\'');
  if (!descr) return Failure{"npy bad descr"};
  return std::string(*descr);
}

// A word that is not found has position npos, the largest value, so the one that is present comes
// first. With neither word, or without the key, the order counts as row-major.
bool read_fortran_order(std::string_view header) {
  const std::string_view rest = after(header, "'fortran_order'").value_or("");
  return rest.find("True") < rest.find("False");
}

Result<NpyShape> read_shape(std::string_view header) {
  const auto rest = after(header, "'shape'");
  if (!rest) return Failure{"npy missing shape"};
  const auto tuple = between(*rest, "(", ')');
  if (!tuple) return Failure{"npy bad shape"};

  NpyShape shape;
  for (const std::string_view piece : vx::split(*tuple, ',')) {
    // The comma that ends a one-element tuple leaves an empty piece, so "(3,)" gives {3}, and "()"
    // gives the empty shape of a scalar.
    if (vx::trim(piece).empty()) continue;
    const auto dimension = whole_number(vx::trim(piece));
    if (!dimension) return Failure{"npy bad shape"};
    shape.push_back(*dimension);
  }
  return shape;
}

Result<size_t> read_itemsize(std::string_view descr) {
  if (descr.size() < 2) return Failure{"npy bad descr len"};
  // An unreadable size becomes 0 and is refused like a written 0, so NpyArray::size() does not
  // divide by zero on a parsed array. "<f8" gives 8 and "|S32" gives 32.
  const size_t itemsize = whole_number(descr.substr(2)).value_or(0);
  if (descr.find_first_of("<=>|") != 0 || itemsize < 1) return Failure{fmt::format("npy unsupported descr {}", descr)};
  return itemsize;
}

/// Empty when it does not fit 64 bits.
std::optional<uint64_t> byte_count(const NpyShape& shape, uint64_t itemsize) {
  uint64_t count = itemsize;
  for (const uint64_t dimension : shape) {
    if (__builtin_mul_overflow(count, dimension, &count)) return std::nullopt;
  }
  return count;
}

Failure unsupported_dtype(const NpyArray& array, std::string_view name) {
  return {fmt::format("{}: unsupported dtype {}", name, array.descr)};
}

template <typename T>
Result<std::vector<T>> copy_elements(const NpyArray& array, std::string_view kinds, std::string_view name) {
  // With the sizes equal, and data a whole number of items as parse_npy leaves it, the vector has
  // exactly as many bytes as are copied into it.
  if (array.itemsize != sizeof(T)) {
    return Failure{fmt::format("{}: unexpected itemsize {} want {}", name, array.itemsize, sizeof(T))};
  }
  if (!array.holds(kinds)) return unsupported_dtype(array, name);
  std::vector<T> values(array.size());
  std::ranges::copy(array.data, reinterpret_cast<uint8_t*>(values.data()));
  return values;
}

template <typename T>
std::vector<bool> nonzero(const NpyArray& array) {
  std::vector<bool> flags(array.size());
  for (size_t i = 0; i < flags.size(); ++i) flags[i] = vx::load_le<T>(array.data, i * sizeof(T)) != 0;
  return flags;
}

}  // namespace

// Single bytes have no order, so ">u1" passes for "iu" while ">f8" is refused for "f".
bool NpyArray::holds(std::string_view kinds) const {
  return descr.size() >= 2 && (descr[0] != '>' || itemsize == 1) && kinds.find(descr[1]) != kNowhere;
}

vx::Bytes serialise_npy(std::string_view descr, const NpyShape& shape, vx::ByteView elements) {
  std::string header = fmt::format("{{'descr': '{}', 'fortran_order': False, 'shape': ({}{}), }}", descr,
                                   fmt::join(shape, ", "), shape.size() == 1 ? "," : "");
  while ((kVersion1Preamble + header.size() + 1) % kElementAlignment != 0) header += ' ';
  // The blanks before the newline count in the header's length. For "<f8" and shape {3} the
  // dictionary has 57 characters; with 10 bytes of preamble and the newline that is 68, so 12
  // blanks bring the elements to byte 80.
  header += '\n';

  vx::Bytes bytes;
  bytes.reserve(kVersion1Preamble + header.size() + elements.size());
  vx::append(bytes, vx::bytes_of(kMagic));
  vx::append_le<uint8_t>(bytes, 1);
  vx::append_le<uint8_t>(bytes, 0);
  vx::append_le<uint16_t>(bytes, static_cast<uint16_t>(header.size()));
  vx::append(bytes, vx::bytes_of(header));
  vx::append(bytes, elements);
  return bytes;
}

Result<NpyArray> parse_npy(vx::ByteView bytes) {
  const auto sections = split_sections(bytes);
  if (!sections) return sections.failure();
  const auto descr = read_descr(sections->header);
  if (!descr) return descr.failure();
  const auto shape = read_shape(sections->header);
  if (!shape) return shape.failure();
  const auto itemsize = read_itemsize(*descr);
  if (!itemsize) return itemsize.failure();

  const auto size = byte_count(*shape, *itemsize);
  if (!size || *size > sections->elements.size()) return Failure{"npy data truncated"};
  const bool fortran_order = read_fortran_order(sections->header);
  // With one dimension or none, both orders lay the elements out alike.
  if (fortran_order && shape->size() > 1) return Failure{"npy fortran_order not supported for ndim>1"};

  const vx::ByteView elements = sections->elements.first(*size);
  return NpyArray{*descr, fortran_order, *shape, *itemsize, {elements.begin(), elements.end()}};
}

std::string npy_string_value(const NpyArray& array) {
  const std::string_view text = vx::text_of(array.data);
  // For text that is all NUL, or empty, the search gives npos and adding 1 wraps to 0, so the
  // result is empty. NULs between other characters stay.
  return std::string(text.substr(0, text.find_last_not_of('\0') + 1));
}

Result<std::vector<bool>> npy_to_flags(const NpyArray& array, size_t count, std::string_view name) {
  if (array.size() != count) return Failure{fmt::format("{}: size mismatch", name)};
  if (array.itemsize == 1) return nonzero<uint8_t>(array);
  if (array.itemsize == 4 && array.holds("fiu")) return nonzero<uint32_t>(array);
  if (array.itemsize == 8 && array.holds("f")) return nonzero<double>(array);
  if (array.itemsize == 8 && array.holds("i")) return nonzero<int64_t>(array);
  return unsupported_dtype(array, name);
}

Result<std::vector<int32_t>> npy_to_i32(const NpyArray& array, std::string_view name) {
  return copy_elements<int32_t>(array, kNpyIntegers, name);
}

Result<std::vector<int64_t>> npy_to_i64(const NpyArray& array, std::string_view name) {
  return copy_elements<int64_t>(array, kNpyIntegers, name);
}

Result<std::vector<double>> npy_to_f64(const NpyArray& array, std::string_view name) {
  return copy_elements<double>(array, kNpyFloats, name);
}

}  // namespace vx_calib
