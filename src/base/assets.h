// The files under assets/, which the build compiles into the library.
#pragma once

#include <span>
#include <string_view>

namespace vx {

struct Asset {
  std::string_view name;  ///< The path below assets/.
  std::string_view content;
};

std::span<const Asset> builtin_assets();

/// The content of assets/`name`, valid for the life of the process. Throws when there is no such file.
std::string_view builtin_asset(std::string_view name);

}  // namespace vx
