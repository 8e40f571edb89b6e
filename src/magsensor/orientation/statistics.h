// Statistics of short series.
#pragma once

#include <algorithm>
#include <span>

namespace velmora_magsensor {

/// The middle value, or the upper of the two middle ones; 0 of nothing. Reorders `values`.
template <typename T>
T median_of(std::span<T> values) {
  if (values.empty()) return T{0};
  const auto middle = values.begin() + values.size() / 2;
  std::ranges::nth_element(values, middle);
  return *middle;
}

/// Of two series of the same length. NaN when they are empty or one of them is constant.
double pearson_correlation(std::span<const double> x, std::span<const double> y);

}  // namespace velmora_magsensor
