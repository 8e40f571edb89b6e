#include "magsensor/orientation/mlp_model.h"

#include <cmath>

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

/// A component that never varied in training has no scale, and is only centred.
constexpr double kMinScale = 1e-12;

using Features = std::array<float, MlpModel::kNetworkSize.inputs>;

/// The five values of w, oldest first, then those of x, y and z.
Features standardised(const AttitudeHistory& history, const MlpScaler& scaler) {
  Features features;
  for (int j = 0; j < kHistoryLength; ++j) {
    const std::array<double, 4> wxyz = vx::to_wxyz(history[j]);
    for (int k = 0; k < 4; ++k) {
      const double scale = std::abs(scaler.x_scale[k]) > kMinScale ? scaler.x_scale[k] : 1.0;
      features[k * kHistoryLength + j] = static_cast<float>((wxyz[k] - scaler.x_mean[k]) / scale);
    }
  }
  return features;
}

}  // namespace

std::optional<Eigen::Vector3d> MlpModel::run(const AttitudeHistory& history) {
  Eigen::Vector3f output;
  if (!network_->run(standardised(history, scaler_), {output.data(), kNetworkSize.outputs})) return std::nullopt;
  const Eigen::Vector3d position_mm = output.cast<double>().cwiseProduct(scaler_.y_scale) + scaler_.y_mean;
  if (!position_mm.allFinite()) return std::nullopt;
  return position_mm;
}

}  // namespace velmora_magsensor
