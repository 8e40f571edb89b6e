// TensorFlow Lite, loaded at run time through its C interface. Nothing of it is needed to build.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "base/bytes.h"

#include "base/result.h"

namespace velmora_magsensor {

/// The open library with its functions. It is closed when the last network that runs on it is gone.
struct TfLiteLibrary;

/// Opens the file that `find_tflite_library` picks, as it was checked, or without one a library installed on the
/// system.
vx::Result<std::shared_ptr<const TfLiteLibrary>> load_tflite_library(const std::filesystem::path& model_dir);

/// A model file with its interpreter: floats in, floats out, on the calling thread.
class TfLiteNetwork {
 public:
  /// How many floats `run` is given and asked for.
  struct Size {
    size_t inputs;
    size_t outputs;
  };

  /// The interpreter parses these bytes and no file: what it runs is what the caller checked. Refuses a model whose
  /// tensors are smaller than `size`, where the library can tell.
  static vx::Result<std::unique_ptr<TfLiteNetwork>> load(const std::shared_ptr<const TfLiteLibrary>& library,
                                                         vx::Bytes bytes, Size size);

  [[nodiscard]] bool run(std::span<const float> input, std::span<float> output);

 private:
  using Handle = std::unique_ptr<void, void (*)(void*)>;

  TfLiteNetwork(std::shared_ptr<const TfLiteLibrary> library, vx::Bytes bytes, Handle model, Handle interpreter)
      : library_(std::move(library)),
        bytes_(std::move(bytes)),
        model_(std::move(model)),
        interpreter_(std::move(interpreter)) {}

  // Each needs the ones above it for as long as it lives: the model reads its bytes where they are, which moving a
  // vector leaves in place.
  std::shared_ptr<const TfLiteLibrary> library_;
  vx::Bytes bytes_;
  Handle model_;
  Handle interpreter_;
};

}  // namespace velmora_magsensor
