// The boundary of the calibration's TOML readers, which throw inside and return a result. For source files only.
#pragma once

#include <toml++/toml.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"

namespace vx_calib {

/// What `read` returns, or the text of the runtime error it throws. The parser's own complaints get `syntax_prefix`.
template <typename Read>
vx::Result<std::invoke_result_t<Read>> read_toml(std::string_view syntax_prefix, Read read) {
  try {
    return read();
  } catch (const toml::parse_error& error) {
    return vx::Failure{std::string(syntax_prefix).append(error.description())};
  } catch (const std::runtime_error& error) {
    return vx::Failure{error.what()};
  }
}

}  // namespace vx_calib
