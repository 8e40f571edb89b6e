#pragma once

#include <cmath>

namespace velmora_magsensor {

/// From the relative residual of a magnetic fit: 1 for a perfect fit, falling towards 0. Also 0 when there is no
/// residual, which a negative or non-finite one stands for.
inline float confidence_from_deviation(double error) {
  constexpr double kHalfConfidenceError = 0.1;
  if (!std::isfinite(error) || error < 0) return 0.0F;
  const double ratio = error / kHalfConfidenceError;
  return static_cast<float>(1 / (ratio * ratio + 1));
}

}  // namespace velmora_magsensor
