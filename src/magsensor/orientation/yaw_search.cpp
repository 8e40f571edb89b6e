#include "magsensor/orientation/yaw_search.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

using Eigen::Array2d;
using Eigen::Matrix3d;
using Samples = std::span<const BlindYawSample, kBlindYawSampleCount>;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// The samples, prepared for trying some two hundred turns on them within one frame.
class Wobble {
 public:
  Wobble(Samples samples, const ChannelAlignment& alignment) {
    // Neighbours in time are alike. Taken in strides, the first few samples already show how a turn will fare.
    constexpr size_t kStride = 13;
    for (size_t first = 0; first < kStride; ++first) {
      for (size_t i = first; i < samples.size(); i += kStride) {
        if (samples[i].imus.finite()) chains_[count_++] = attitude_chain(samples[i].imus, alignment);
      }
    }
  }

  /// Infinite as soon as it is certain to exceed `ceiling`: further samples can only add to the squared deviations.
  double blind_yaw_cost(double yaw_deg, double ceiling) const {
    constexpr double kRoundingMargin = 1e-6;
    if (count_ < 2) return kInfinity;
    const Matrix3d turn = vx::quat_to_rotation(heading_turn(yaw_deg));
    Array2d sum = Array2d::Zero();
    Array2d sum_of_squares = Array2d::Zero();
    double cost = 0.0;
    for (int i = 0; i < count_; ++i) {
      const Array2d roll_pitch_deg = vx::rotation_to_euler_deg(vx::quat_to_rotation(chains_[i].close(turn))).head<2>();
      sum += roll_pitch_deg;
      sum_of_squares += roll_pitch_deg.square();
      cost = (sum_of_squares - sum.square() / (i + 1)).max(0.0).sum() / count_;
      if (cost > ceiling + kRoundingMargin) return kInfinity;
    }
    return cost;
  }

 private:
  std::array<AttitudeChain, kBlindYawSampleCount> chains_;
  int count_ = 0;
};

}  // namespace

YawCandidate search_yaw(Samples samples, const ChannelAlignment& alignment) {
  constexpr double kMaxYawDeg = 90.0;
  constexpr double kCoarseStepDeg = 2.0;
  constexpr double kFineReachDeg = 5.0;
  constexpr double kFineStepDeg = 0.1;
  if (!alignment.isValid()) return {};

  const Wobble wobble(samples, alignment);
  YawCandidate best;
  const auto scan = [&](double from_deg, double to_deg, double step_deg) {
    const long steps = std::lround((to_deg - from_deg) / step_deg);
    // Every tenth point goes first, so that a good one is known early and most others can be given up at once.
    constexpr long kStride = 10;
    for (long first = 0; first < kStride; ++first) {
      for (long i = first; i <= steps; i += kStride) {
        const double yaw_deg = from_deg + static_cast<double>(i) * step_deg;
        if (const double cost = wobble.blind_yaw_cost(yaw_deg, best.cost); cost < best.cost) best = {yaw_deg, cost};
      }
    }
  };
  scan(-kMaxYawDeg, kMaxYawDeg, kCoarseStepDeg);
  if (std::isfinite(best.cost)) {
    scan(std::max(best.yaw_deg - kFineReachDeg, -kMaxYawDeg), std::min(best.yaw_deg + kFineReachDeg, kMaxYawDeg),
         kFineStepDeg);
  }
  return best;
}

}  // namespace velmora_magsensor
