#pragma once

#include "sdk/embedded_models.h"
#include "support/real_tflite.h"

namespace vx_test {

/// Unpacks the models of both hands into the directory, beside a link to the real inference library if there is one.
inline std::filesystem::path install_prediction(const std::filesystem::path& directory) {
  for (const vx::Hand hand : {vx::Hand::kLeft, vx::Hand::kRight}) {
    if (!vx::unpack_embedded_models(directory, hand)) throw std::runtime_error("the models were not written");
  }
  std::filesystem::create_symlink(real_tflite(), directory / kTfLiteName);
  return directory;
}

}  // namespace vx_test
