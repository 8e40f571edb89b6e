#pragma once

#include <algorithm>

namespace vx {

/// Rises from 0 (t ≤ 0) to 1 (t ≥ 1), and is level at both ends.
constexpr double smoothstep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return (3 - 2 * t) * t * t;
}

}  // namespace vx
