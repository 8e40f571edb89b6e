// The position predictor of one hand: a small neural network for each finger, and where each prediction stands.
//
// It is optional. Without the inference library or the models it stays disabled, and a disturbed finger keeps its last
// position. The wrist has no model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/checked_folder.h"
#include "base/fingers.h"
#include "base/result.h"
#include "magsensor/orientation/finger_prediction.h"
#include "magsensor/orientation/mlp_model.h"
#include "magsensor/orientation/position_store.h"

namespace velmora_magsensor {

/// What a channel brings to the prediction of one sample.
struct PredictionInput {
  uint32_t device_counter = 0;

  /// The coil's attitude from the IMUs, or the frozen one during a rigid segment, with the heading correction applied
  /// and before the half turn of the output.
  Eigen::Quaterniond attitude = Eigen::Quaterniond::Identity();

  bool output_interfered = false;  ///< The channel's last output was marked as interference.
  bool output_held = false;        ///< That output was its held pose.
};

class MlpPredictor {
 public:
  /// Replaces whatever was loaded by the hand's models, with the scalers of the model folder `folder` where it has a
  /// scaler file. The inference library is looked for around `directory`, the folder as it was named. One usable
  /// finger is enough.
  vx::Result<> init(const vx::CheckedFolder& folder, const std::string& directory, vx::Hand hand);

  /// The same for the folder at `directory`, reached by a checked walk. One that is not there has no scaler file; one
  /// that fails the walk is not used.
  vx::Result<> init(const std::string& directory, vx::Hand hand);

  /// Forgets every history and target, and keeps the models.
  void resetPrediction() { fingers_ = {}; }

  /// Drops the models and closes the inference library.
  void release() { models_ = {}; }

  bool enabled() const;
  bool loaded(int channel) const { return channel < vx::kFingerCount && models_[channel].has_value(); }

  /// What the last `init` loaded, or why it failed.
  const std::string& statusText() const { return status_; }

  /// Whether the channel has a model and has been measured once. If not, `predictMlpPosition` does nothing.
  bool can_predict(int channel, const PositionStore& store) const {
    return loaded(channel) && store.last_measured_position().has_value();
  }

  /// Puts the channel's position of this sample into its store: the measured one, or the predicted one while it is
  /// disturbed. Not for a sample without a usable IMU attitude, nor while the hold pose bridges the channel.
  void predictMlpPosition(int channel, const PredictionInput& input, PositionStore& store);

 private:
  vx::Result<> set_up(const vx::CheckedFolder* folder, const std::string& directory, vx::Hand hand);
  /// Keeps the outcome of a set-up as the status, and nothing loaded where it failed.
  vx::Result<> set_up(const vx::Result<std::string>& outcome);
  /// The status text on success. Without a folder the built-in scalers are used.
  vx::Result<std::string> load_models(const vx::CheckedFolder* folder, const std::string& directory, vx::Hand hand);

  vx::PerFinger<std::optional<MlpModel>> models_;
  vx::PerFinger<MlpFingerState> fingers_;
  std::string status_ = "MLP disabled";
};

}  // namespace velmora_magsensor
