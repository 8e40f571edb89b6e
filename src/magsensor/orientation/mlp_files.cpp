#include "magsensor/orientation/mlp_files.h"

#include <fmt/core.h>

#include <filesystem>

#include "base/assets.h"
#include "base/files.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModelExtension = ".tflite";
constexpr std::string_view kScalerName = "scaler_params.json";

std::string scaler_name(vx::Hand hand) { return fmt::format("{}_{}", vx::hand_name(hand), kScalerName); }

bool holds_mlp_files(const fs::path& directory) {
  std::error_code error;
  for (fs::directory_iterator entry(directory, error); !error && entry != end(entry); entry.increment(error)) {
    const std::string name = entry->path().filename();
    if (name.ends_with(kModelExtension) || name.find(kScalerName) != name.npos) return true;
  }
  return false;
}

}  // namespace

std::string mlp_model_name(vx::Hand hand, int finger) {
  return fmt::format("m{}{}", hand == vx::Hand::kLeft ? finger : finger + vx::kFingerCount, kModelExtension);
}

std::optional<std::string> mlp_scaler_path(const std::string& directory, vx::Hand hand) {
  const std::string named = directory + "/" + scaler_name(hand);
  if (vx::file_readable(named)) return named;
  const std::string unnamed = fmt::format("{}/{}", directory, kScalerName);
  if (hand == vx::Hand::kLeft && vx::file_readable(unnamed)) return unnamed;
  return std::nullopt;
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
