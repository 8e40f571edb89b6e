#pragma once

#include <algorithm>
#include <span>

namespace vx {

/// The middle value, or the upper of the two middle ones; 0 of nothing. Reorders `values`.
template <typename T>
T median_of(std::span<T> values) {
  if (values.empty()) return T{0};
  const auto middle = values.begin() + std::ssize(values) / 2;
  std::ranges::nth_element(values, middle);
  return *middle;
}

}  // namespace vx
