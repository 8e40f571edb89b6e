// One array in NumPy's ".npy" format: a header that is the text of a Python dictionary, then the elements.
//
// What is read here comes from files, so every size is checked against the bytes that are really there. Elements are
// never converted: a copy of another kind or byte order than the one asked for is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace vx_calib {

using NpyShape = std::vector<uint64_t>;  ///< Empty for a scalar.

struct NpyArray {
  std::string descr;  ///< Byte order, kind and item size, such as "<f8".
  bool fortran_order = false;
  NpyShape shape;
  size_t itemsize = 1;
  vx::Bytes data;  ///< Exactly the elements.

  size_t size() const { return data.size() / itemsize; }

  /// Whether the elements are of one of these kinds, and in the host's byte order.
  bool holds(std::string_view kinds) const;
};

inline constexpr std::string_view kNpyIntegers = "iu";
inline constexpr std::string_view kNpyFloats = "f";

/// Format version 1.0, in row-major order. The caller has made `elements` fit `descr` and `shape`.
vx::Bytes serialise_npy(std::string_view descr, const NpyShape& shape, vx::ByteView elements);

/// Format versions 1 and 2.
vx::Result<NpyArray> parse_npy(vx::ByteView bytes);

/// The elements as text, without the NUL bytes that pad it.
std::string npy_string_value(const NpyArray& array);

// The typed copies. `name` is for the error text.

/// Whether each of exactly `count` elements, in any shape, is not zero.
vx::Result<std::vector<bool>> npy_to_flags(const NpyArray& array, size_t count, std::string_view name);
vx::Result<std::vector<int32_t>> npy_to_i32(const NpyArray& array, std::string_view name);
vx::Result<std::vector<int64_t>> npy_to_i64(const NpyArray& array, std::string_view name);
vx::Result<std::vector<double>> npy_to_f64(const NpyArray& array, std::string_view name);

}  // namespace vx_calib
