#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vx_test {

inline constexpr std::string_view kNoError = "(no error)";

/// Lets one comparison check both that something failed and why.
template <typename T>
std::string error_of(const vx::Result<T>& result) {
  return result ? std::string(kNoError) : result.error();
}

/// `text` with the first `from` replaced. Throws when there is none.
inline std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  return std::string(text).replace(text.find(from), from.size(), to);
}

}  // namespace vx_test
