/*
 * Decides from two angular-rate magnitudes whether receiver and transmitter turn as one body. Each
 * `update` slides the newest pair into two fixed windows, and once these are full `weigh_window`
 * turns them into evidence for or against, by correlation and by difference of means. The verdict
 * flips only after an unbroken run of contrary windows, while a separate count tracks how long the
 * motion has been strong.
 */
#include "magsensor/orientation/rigid_motion.h"

#include <Eigen/Core>
#include <algorithm>
#include <span>

namespace velmora_magsensor {
namespace {

using Series = std::span<const double>;

constexpr double kMinMeanRateDps = 2.0;
constexpr double kMinRateDeviationDps = 5.0;
constexpr int kFramesToSwitch = 8;

/// A correlation of the two series, and a difference of their means relative to the larger.
struct Likeness {
  double correlation;
  double difference;

  bool at_least(const Likeness& limit) const {
    return correlation >= limit.correlation && difference <= limit.difference;
  }
};

constexpr Likeness kToEnter = {0.88, 0.2};
// Looser than the limit to enter: at a correlation of 0.86 a rigid pair stays rigid, but a loose
// one does not become so.
constexpr Likeness kToStay = {0.85, 0.2};
constexpr Likeness kStrong = {0.95, 0.1};

struct Spread {
  double mean;
  double deviation;

  bool moving() const { return mean >= kMinMeanRateDps; }
  bool lively() const { return moving() && deviation >= kMinRateDeviationDps; }
};

Eigen::Map<const Eigen::ArrayXd> as_array(Series series) { return {series.data(), std::ssize(series)}; }

Spread spread_of(Series series) {
  const double mean = as_array(series).mean();
  return {mean, std::sqrt((as_array(series) - mean).square().sum() / static_cast<double>(series.size() - 1))};
}

/// Of two series of the same length. NaN when one of them is constant.
double pearson_correlation(Series x, Series y) {
  constexpr double kMinSpread = 1e-12;
  const auto dx = as_array(x) - as_array(x).mean();
  const auto dy = as_array(y) - as_array(y).mean();
  const double spread = std::sqrt(dx.square().sum() * dy.square().sum());
  return spread < kMinSpread ? NAN : (dx * dy).sum() / spread;
}

/// The IMUs are not sampled at quite the same moment, so either may lag by a sample. NaN when no lag gives a value.
double best_correlation(Series x, Series y) {
  const size_t overlap = x.size() - 1;
  // `fmax` passes over a NaN operand, so one usable lag is enough.
  return std::fmax(pearson_correlation(x, y), std::fmax(pearson_correlation(x.last(overlap), y.first(overlap)),
                                                        pearson_correlation(x.first(overlap), y.last(overlap))));
}

void push(std::span<double> window, double value) {
  std::shift_left(window.begin(), window.end(), 1);
  window.back() = value;
}

}  // namespace

void AutoCalState::update(double rx_rate_dps, double tx_rate_dps) {
  push(rx_rates_dps_, rx_rate_dps);
  push(tx_rates_dps_, tx_rate_dps);
  count_ = std::min(count_ + 1, kWindow);
  // The first full window comes at update 24 and a switch takes eight contrary ones, so the
  // earliest switch is at update 31.
  if (count_ < kWindow) return;

  const Evidence evidence = weigh_window();
  const bool contrary = rigid_ ? evidence.against_rigid : evidence.for_rigid;
  contrary_count_ = contrary ? contrary_count_ + 1 : 0;
  if (contrary_count_ >= kFramesToSwitch) {
    rigid_ = !rigid_;
    contrary_count_ = 0;
  }
  // Evaluated after the switch, so the window that makes the pair rigid can already count as
  // strong.
  strong_count_ = rigid_ && evidence.strong ? std::min(strong_count_ + 1, kMinStrongFrames) : 0;
}

AutoCalState::Evidence AutoCalState::weigh_window() const {
  const Spread rx = spread_of(rx_rates_dps_);
  const Spread tx = spread_of(tx_rates_dps_);
  if (!rx.moving() && !tx.moving()) return {.for_rigid = true};

  // One mean is at least 2 here, so the divisor is not zero: means of 50 and 42 give 8 / 50 =
  // 0.16.
  const Likeness likeness = {best_correlation(rx_rates_dps_, tx_rates_dps_),
                             std::abs(rx.mean - tx.mean) / std::max(rx.mean, tx.mean)};
  // NaN fails the comparisons in `at_least`, so without this exit it would count as evidence
  // against.
  if (!std::isfinite(likeness.correlation) || !std::isfinite(likeness.difference)) return {};
  return {.for_rigid = likeness.at_least(kToEnter),
          .against_rigid = !likeness.at_least(kToStay),
          .strong = rx.lively() && tx.lively() && likeness.at_least(kStrong)};
}

}  // namespace velmora_magsensor
