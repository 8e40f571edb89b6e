#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vx {

void user_message(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

bool verbose_enabled() {
  const char* value = std::getenv("VX_SDK_VERBOSE");
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

void log_current_exception(std::string_view where) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& error) {
      if (where.empty()) {
        verbose_log("exception: {}\n", error.what());
      } else {
        verbose_log("{}: exception: {}\n", where, error.what());
      }
    }
  } catch (...) {
    // One of an unknown type, or no memory left for the line: there is nothing to tell.
  }
}

std::string error_text(int error_number) {
  // Unlike strerror, this is thread-safe and never translated.
  const char* text = strerrordesc_np(error_number);
  return text != nullptr ? text : fmt::format("Unknown error {}", error_number);
}

}  // namespace vx
