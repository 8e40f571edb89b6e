#include "magsensor/orientation/mlp_predictor.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/checked_folder.h"
#include "base/log.h"
#include "magsensor/orientation/mlp_files.h"

namespace velmora_magsensor {
namespace {

constexpr size_t kMaxScalerFileSize = 16 << 20;

/// Only from a file that no one but this user or root can have written or put there.
vx::Result<vx::PerFinger<MlpScaler>> read_scalers(const std::string& path) {
  const vx::Result<std::string> text = vx::read_checked_file(path, kMaxScalerFileSize);
  if (!text) {
    vx::verbose_log("tflite: scalers refused: {}\n", text.error());
    return vx::Failure{"Cannot open file: " + path};
  }
  return parse_mlp_scaler_json(*text);
}

/// The interpreter parses the library's own bytes: a model file on the disk would have to be written first, and then
/// checked against these.
vx::Result<std::unique_ptr<TfLiteNetwork>> load_network(const std::shared_ptr<const TfLiteLibrary>& library,
                                                        vx::Hand hand, int finger) {
  const vx::ByteView bytes = vx::bytes_of(builtin_mlp_model(hand, finger));
  return TfLiteNetwork::load(library, vx::Bytes(bytes.begin(), bytes.end()), MlpModel::kNetworkSize);
}

}  // namespace

vx::Result<> MlpPredictor::init(const std::string& directory, vx::Hand hand) {
  resetPrediction();
  release();
  const vx::Result<std::string> outcome = load_models(directory, hand);
  status_ = outcome ? *outcome : outcome.error();
  if (!outcome) return outcome.failure();
  return {};
}

vx::Result<std::string> MlpPredictor::load_models(const std::string& directory, vx::Hand hand) {
  const std::optional<std::string> scaler_path = mlp_scaler_path(directory, hand);
  const auto scalers = scaler_path ? read_scalers(*scaler_path) : parse_mlp_scaler_json(builtin_mlp_scaler_json(hand));
  if (!scalers) return scalers.failure();

  const auto library = load_tflite_library(directory);
  if (!library) return library.failure();

  std::vector<std::string> skipped;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    auto network = load_network(*library, hand, finger);
    if (network) {
      models_[finger].emplace(*std::move(network), (*scalers)[finger]);
    } else {
      skipped.push_back(fmt::format("{}({})", vx::kFingerNames[finger], network.error()));
    }
  }
  const std::string skip_list = fmt::to_string(fmt::join(skipped, "; "));
  if (!enabled()) return vx::Failure{"MLP disabled: no finger models loaded: " + skip_list};

  return fmt::format("MLP TFLite enabled (attitude-only, {} hand, {}/{} fingers, {} scaler): {}{}", vx::hand_name(hand),
                     vx::kFingerCount - skipped.size(), vx::kFingerCount, scaler_path ? "disk" : "embedded", directory,
                     skipped.empty() ? "" : "; skipped: " + skip_list);
}

bool MlpPredictor::enabled() const {
  return std::ranges::any_of(models_, [](const auto& model) { return model.has_value(); });
}

void MlpPredictor::predictMlpPosition(int channel, const PredictionInput& input, PositionStore& store) {
  if (!can_predict(channel, store)) return;
  MlpFingerState& finger = fingers_[channel];
  std::optional<Eigen::Vector3d> position_mm = store.last_measured_position();
  if (input.output_interfered) {
    position_mm = finger.predict(input.attitude, input.output_held, *models_[channel]);
  } else {
    finger.follow(input.attitude, *position_mm);
  }
  if (position_mm) store.store_predicted(*position_mm, input.device_counter);
}

}  // namespace velmora_magsensor
