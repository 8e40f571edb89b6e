// For the components that report a failure by throwing. Their boundary turns the exception into a status.
#pragma once

#include <fmt/core.h>

#include <stdexcept>
#include <utility>

namespace vx {

/// Throws a runtime error with that text.
template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> format, Args&&... args) {
  throw std::runtime_error(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vx
