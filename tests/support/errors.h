// Spoiling a good text, and reading the error that comes of it.
#pragma once

#include <concepts>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vx_test {

/// The text with the first `from`, which must be there, replaced.
inline std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at == std::string_view::npos) throw std::logic_error("not in the text: " + std::string(from));
  return std::string(text).replace(at, from.size(), to);
}

inline constexpr std::string_view kNoError = "no error";

/// Lets one comparison check both that something failed and why.
template <typename T>
std::string error_of(const vx::Result<T>& result) {
  return result ? std::string(kNoError) : result.error();
}

/// The same for a call that throws its error.
std::string error_of(std::invocable auto call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return std::string(kNoError);
}

}  // namespace vx_test
