// One finger's trained network between its two scalers: five attitudes in, a position out.
#pragma once

#include "magsensor/orientation/finger_prediction.h"
#include "magsensor/orientation/mlp_scaler.h"
#include "magsensor/orientation/tflite.h"

namespace velmora_magsensor {

class MlpModel final : public PositionModel {
 public:
  static constexpr TfLiteNetwork::Size kNetworkSize{.inputs = 4 * kHistoryLength, .outputs = 3};

  MlpModel(std::unique_ptr<TfLiteNetwork> network, const MlpScaler& scaler)
      : network_(std::move(network)), scaler_(scaler) {}

  std::optional<Eigen::Vector3d> run(const AttitudeHistory& history) override;

 private:
  std::unique_ptr<TfLiteNetwork> network_;
  MlpScaler scaler_;
};

}  // namespace velmora_magsensor
