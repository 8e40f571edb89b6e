/*
 * Searches the built-in assets in order for an exact name; the first match wins.
 */
#include "base/assets.h"

#include <stdexcept>
#include <string>

namespace vx {

std::string_view builtin_asset(std::string_view name) {
  for (const Asset& asset : builtin_assets()) {
    if (asset.name == name) return asset.content;
  }
  throw std::logic_error("no built-in asset " + std::string(name));
}

}  // namespace vx
