/*
 * Estimates each finger's target noise from second differences of its positions, scaled for uneven
 * sample times. Each sample adds one variance to the finger's ring once two earlier targets are
 * held, and the median of the ring gives the published scatter. The sample times are shared by all
 * fingers and shift once per call, after every finger has used them.
 */
#include "ik/solver/coil_noise.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vx_ik {
namespace {

/// The median of a chi-square of three degrees of freedom, over its mean.
constexpr double kChiSquare3MedianOverMean = 2.365974 / 3;

/// The time from the sample before the last to the last, over that from the one before; 1 without times.
double pace_ratio(std::optional<uint64_t> now_ns, std::optional<uint64_t> last_ns, std::optional<uint64_t> before_ns) {
  if (!now_ns || !last_ns || !before_ns || *now_ns <= *last_ns || *last_ns <= *before_ns) return 1.0;
  return static_cast<double>(*now_ns - *last_ns) / static_cast<double>(*last_ns - *before_ns);
}

}  // namespace

void CoilNoise::add(const vx::PerFinger<vx::Pose>& targets, const vx::PerFinger<bool>& valid,
                    std::optional<uint64_t> time_ns) {
  const double r = pace_ratio(time_ns, last_ns_, before_ns_);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    Finger& state = fingers_[finger];
    if (!valid[finger]) {
      // Dropping the history keeps `last` and `before` in step with the shared times: `held`
      // reaches 2 only after two consecutive valid samples.
      state = {};
      rms_mm_[finger] = 0;
      continue;
    }
    const Eigen::Vector3d now = targets[finger].position * vx::kMmPerM;
    if (state.held == 2) {
      const double square = ((now - state.last) - r * (state.last - state.before)).squaredNorm();
      add_variance(state, square / (1 + (1 + r) * (1 + r) + r * r));
      // Fewer say little.
      rms_mm_[finger] = state.count > kWindow / 2 ? std::sqrt(median_variance_mm2(state)) : 0.0;
    }
    state.before = std::exchange(state.last, now);
    state.held = std::min(state.held + 1, 2);
  }
  before_ns_ = std::exchange(last_ns_, time_ns);
}

void CoilNoise::add_variance(Finger& finger, double variance_mm2) {
  finger.variances_mm2[finger.next] = variance_mm2;
  finger.next = (finger.next + 1) % kWindow;
  finger.count = std::min(finger.count + 1, kWindow);
}

double CoilNoise::median_variance_mm2(const Finger& finger) {
  std::array<double, kWindow> sorted = finger.variances_mm2;
  // A ring that is not yet full has its entries at the front, so only the first `count` are
  // ranked; 16 entries give the ninth smallest.
  auto* const middle = sorted.begin() + finger.count / 2;
  std::nth_element(sorted.begin(), middle, sorted.begin() + finger.count);
  // Yields the variance summed over three axes: for σ = 1 mm the median is near 2.37, and 2.37 /
  // 0.789 = 3.
  return *middle / kChiSquare3MedianOverMean;
}

}  // namespace vx_ik
