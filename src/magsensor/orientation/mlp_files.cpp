/*
 * Names and finds the model and scaler files, and serves the built-in ones under the same names. A
 * scaler file from the folder is tried first, and a result without content leaves the caller to
 * use the built-in table. Networks are served from the built-in assets, while model files on disk
 * serve here to recognise a model directory.
 */
#include "magsensor/orientation/mlp_files.h"

#include <fmt/core.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/assets.h"
#include "base/log.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModelExtension = ".tflite";
constexpr std::string_view kScalerName = "scaler_params.json";
constexpr size_t kMaxScalerFileSize = 16 << 20;

std::string scaler_name(vx::Hand hand) { return fmt::format("{}_{}", vx::hand_name(hand), kScalerName); }

bool holds_mlp_files(const fs::path& directory) {
  std::error_code error;
  // A directory that cannot be opened sets `error`, which ends the loop, and so counts as holding
  // nothing.
  for (fs::directory_iterator entry(directory, error); !error && entry != end(entry); entry.increment(error)) {
    const std::string name = entry->path().filename();
    // Searching for the scaler name anywhere finds both the plain and the hand-prefixed file.
    if (name.ends_with(kModelExtension) || name.find(kScalerName) != name.npos) return true;
  }
  return false;
}

}  // namespace

std::string mlp_model_name(vx::Hand hand, int finger) {
  // The right hand's numbers follow the left's: finger 2 gives m2 on the left and m7 on the right.
  return fmt::format("m{}{}", hand == vx::Hand::kLeft ? finger : finger + vx::kFingerCount, kModelExtension);
}

vx::Result<vx::FileContent> read_mlp_scaler_file(const vx::CheckedFolder& folder, vx::Hand hand) {
  std::vector<std::string> names = {scaler_name(hand)};
  // The unprefixed name says nothing of the hand, and is accepted for the left one only.
  if (hand == vx::Hand::kLeft) names.emplace_back(kScalerName);
  for (const std::string& name : names) {
    const std::string path = (folder.path() / name).native();
    vx::Result<std::string> text = folder.read(name, kMaxScalerFileSize);
    if (text) return vx::FileContent{path, *std::move(text)};
    // What may not be read is as good as not there.
    if (const int reason = text.failure().error_number; reason == ENOENT || reason == EACCES) continue;
    // The caller learns only the path, and the reason goes to the log. Returning here keeps a
    // refused file from being passed over for the next name or the built-in table.
    vx::verbose_log("tflite: scalers refused: {}\n", text.error());
    return vx::Failure{"Cannot open file: " + path};
  }
  return vx::FileContent{};
}

std::string_view builtin_mlp_model(vx::Hand hand, int finger) {
  return vx::builtin_asset("models/" + mlp_model_name(hand, finger));
}

std::string_view builtin_mlp_scaler_json(vx::Hand hand) { return vx::builtin_asset("models/" + scaler_name(hand)); }

std::string find_mlp_model_dir() {
  for (const char* candidate : {"mlp", "../mlp", "../../mlp"}) {
    if (holds_mlp_files(candidate)) return candidate;
  }
  return {};
}

}  // namespace velmora_magsensor
