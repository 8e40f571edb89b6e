// The library's two text channels. Both go to standard error, and a text brings its own "\n".
#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <utility>

namespace vx {

/// Tells the user, always. For the short Chinese sentences that say what went wrong and what to do.
void user_message(std::string_view text);

/// Whether VX_SDK_VERBOSE is set, not empty and does not begin with '0'. Read anew at every call.
bool verbose_enabled();

/// A line for the developer, written only while `verbose_enabled()`.
template <typename... Args>
void verbose_log(fmt::format_string<Args...> format, Args&&... args) {
  if (verbose_enabled()) user_message(fmt::format(format, std::forward<Args>(args)...));
}

/// From inside a handler: a developer's line about the exception that was caught.
void log_current_exception(std::string_view where) noexcept;

/// The system's text for an `errno` value.
std::string error_text(int error_number);

}  // namespace vx
