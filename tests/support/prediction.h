#pragma once

#include <filesystem>

#include "support/real_tflite.h"

namespace vx_test {

/// A model directory with a link to the real inference library, if there is one. The models are the library's own.
inline std::filesystem::path install_prediction(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  std::filesystem::create_symlink(real_tflite(), directory / kTfLiteName);
  return directory;
}

}  // namespace vx_test
