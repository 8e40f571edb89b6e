/*
 * Correlates two series by their centred products, scaled by the root of both sums of squares, so
 * the series' length cancels out.
 */
#include "magsensor/orientation/statistics.h"

#include <Eigen/Core>
#include <cmath>

namespace velmora_magsensor {

double pearson_correlation(std::span<const double> x, std::span<const double> y) {
  constexpr double kMinSpread = 1e-12;
  if (x.empty()) return NAN;
  const Eigen::Map<const Eigen::ArrayXd> xs(x.data(), std::ssize(x));
  const Eigen::Map<const Eigen::ArrayXd> ys(y.data(), std::ssize(y));
  const auto dx = xs - xs.mean();
  const auto dy = ys - ys.mean();
  const double spread = std::sqrt(dx.square().sum() * dy.square().sum());
  // A constant series has no spread and would otherwise divide by zero.
  return spread < kMinSpread ? NAN : (dx * dy).sum() / spread;
}

}  // namespace velmora_magsensor
