// Numbers in TOML texts. toml++ is slow to compile: include this from source files only.
#pragma once

#include <toml++/toml.h>

#include <optional>

namespace vx {

/// The value of a TOML float or integer; empty for any other type and for a missing node.
inline std::optional<double> toml_number(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  if (const auto* real = node->as_floating_point()) return real->get();
  if (const auto* integer = node->as_integer()) return static_cast<double>(integer->get());
  return std::nullopt;
}

}  // namespace vx
