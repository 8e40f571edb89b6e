/*
 * Loads one hand's finger networks with their scalers and chooses, sample by sample, between the
 * measured position and a predicted one. Both `init` functions end in the same step, which resets
 * the predictions, stores the status and drops the models on failure. Scalers are read and parsed
 * before the library is looked for, and the networks come last. After that, a finger's state
 * follows the measured position while the output is undisturbed, and supplies the prediction when
 * it is not.
 */
#include "magsensor/orientation/mlp_predictor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "magsensor/orientation/mlp_files.h"

namespace velmora_magsensor {
namespace {

/// The interpreter parses the library's own bytes: a model file on the disk would have to be written first, and then
/// checked against these.
vx::Result<std::unique_ptr<TfLiteNetwork>> load_network(const std::shared_ptr<const TfLiteLibrary>& library,
                                                        vx::Hand hand, int finger) {
  const vx::ByteView bytes = vx::bytes_of(builtin_mlp_model(hand, finger));
  return TfLiteNetwork::load(library, vx::Bytes(bytes.begin(), bytes.end()), MlpModel::kNetworkSize);
}

}  // namespace

vx::Result<> MlpPredictor::init(const vx::CheckedFolder& folder, const std::string& directory, vx::Hand hand) {
  return set_up(&folder, directory, hand);
}

vx::Result<> MlpPredictor::init(const std::string& directory, vx::Hand hand) {
  const vx::Result<vx::CheckedFolder> folder = vx::CheckedFolder::open(directory);
  if (folder) return set_up(&*folder, directory, hand);
  const int reason = folder.failure().error_number;
  if (reason == ENOENT || reason == ENOTDIR) return set_up(nullptr, directory, hand);
  return set_up(vx::Failure{"MLP disabled: model directory refused: " + folder.error()});
}

vx::Result<> MlpPredictor::set_up(const vx::CheckedFolder* folder, const std::string& directory, vx::Hand hand) {
  // Old models must go first: `load_models` fills only the fingers that load and then asks
  // `enabled`, so a leftover from the other hand would stay in use and count as success.
  release();
  return set_up(load_models(folder, directory, hand));
}

vx::Result<> MlpPredictor::set_up(const vx::Result<std::string>& outcome) {
  // Every set-up starts the predictions afresh, one that was refused before anything was loaded too.
  resetPrediction();
  status_ = outcome ? *outcome : outcome.error();
  if (!outcome) {
    // Needed for a refused folder, which gets here without the `release` that precedes loading.
    release();
    return outcome.failure();
  }
  return {};
}

vx::Result<std::string> MlpPredictor::load_models(const vx::CheckedFolder* folder, const std::string& directory,
                                                  vx::Hand hand) {
  vx::Result<vx::FileContent> scaler_file = vx::FileContent{};
  if (folder != nullptr) scaler_file = read_mlp_scaler_file(*folder, hand);
  if (!scaler_file) return scaler_file.failure();
  // Only a result without content selects the built-in table. A disk file that does not parse
  // fails the set-up instead of falling back.
  const bool from_disk = scaler_file->content.has_value();
  const auto scalers =
      parse_mlp_scaler_json(from_disk ? std::string_view(*scaler_file->content) : builtin_mlp_scaler_json(hand));
  if (!scalers) return scalers.failure();

  const auto library = load_tflite_library(directory);
  if (!library) return library.failure();

  std::vector<std::string> skipped;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    auto network = load_network(*library, hand, finger);
    if (network) {
      models_[finger].emplace(*std::move(network), (*scalers)[finger]);
    } else {
      // A network that does not load costs only its own finger: with two skipped, the status reads
      // 3/5 fingers.
      skipped.push_back(fmt::format("{}({})", vx::kFingerNames[finger], network.error()));
    }
  }
  const std::string skip_list = fmt::to_string(fmt::join(skipped, "; "));
  if (!enabled()) return vx::Failure{"MLP disabled: no finger models loaded: " + skip_list};

  return fmt::format("MLP TFLite enabled (attitude-only, {} hand, {}/{} fingers, {} scaler): {}{}", vx::hand_name(hand),
                     vx::kFingerCount - skipped.size(), vx::kFingerCount, from_disk ? "disk" : "embedded", directory,
                     skipped.empty() ? "" : "; skipped: " + skip_list);
}

bool MlpPredictor::enabled() const {
  return std::ranges::any_of(models_, [](const auto& model) { return model.has_value(); });
}

void MlpPredictor::predictMlpPosition(int channel, const PredictionInput& input, PositionStore& store) {
  // Passing this guarantees both a model and a measured position, which the dereferences below
  // rely on.
  if (!can_predict(channel, store)) return;
  MlpFingerState& finger = fingers_[channel];
  std::optional<Eigen::Vector3d> position_mm = store.last_measured_position();
  if (input.output_interfered) {
    // An empty prediction replaces the measured position, so nothing is stored for this sample.
    position_mm = finger.predict(input.attitude, input.output_held, *models_[channel]);
  } else {
    // Undisturbed samples hand the finger's state the attitude together with the position measured
    // for it.
    finger.follow(input.attitude, *position_mm);
  }
  if (position_mm) store.store_predicted(*position_mm, input.device_counter);
}

}  // namespace velmora_magsensor
