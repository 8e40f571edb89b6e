// Byte buffers and the little-endian values inside them.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vx {

static_assert(std::endian::native == std::endian::little, "values are copied to and from the wire as they are");

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView bytes_of(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

inline std::string_view text_of(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

/// The number, or array of numbers, at `offset`. The caller has checked that `bytes` reaches that far.
template <typename T>
T load_le(ByteView bytes, size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  assert(offset + sizeof(T) <= bytes.size());
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

/// Overwrites the bytes at `offset`, which must exist. The width is always spelled out: `store_le<uint16_t>(…)`.
template <typename T>
void store_le(std::span<uint8_t> bytes, size_t offset, std::type_identity_t<T> value) {
  static_assert(std::is_trivially_copyable_v<T>);
  assert(offset + sizeof(T) <= bytes.size());
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

void append(Bytes& bytes, ByteView more);

template <typename T>
void append_le(Bytes& bytes, std::type_identity_t<T> value) {
  static_assert(std::is_trivially_copyable_v<T>);
  append(bytes, {reinterpret_cast<const uint8_t*>(&value), sizeof(T)});
}

}  // namespace vx
