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

/// Begins every developer line, so that the library's own lines stand out among the host's.
inline constexpr std::string_view kLogPrefix = "vx_sdk: ";

/// A line for the developer, written only while `verbose_enabled()`. The text names its component, not the library:
/// the prefix is added here.
template <typename... Args>
void verbose_log(fmt::format_string<Args...> format, Args&&... args) {
  if (!verbose_enabled()) return;
  user_message(std::string(kLogPrefix) + fmt::format(format, std::forward<Args>(args)...));
}

/// From inside a handler: a developer's line about the exception that was caught, in `where` if it is not empty.
void log_current_exception(std::string_view where) noexcept;

/// The system's text for an `errno` value.
std::string error_text(int error_number);

}  // namespace vx
