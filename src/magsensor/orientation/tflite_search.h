// Where the TensorFlow Lite C library is looked for.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

namespace velmora_magsensor {

/// In the order of preference.
inline constexpr std::array<const char*, 2> kTfLiteLibraryNames = {"libtensorflowlite_c.so.2.17.1",
                                                                   "libtensorflowlite_c.so"};

/// The files to try, in order: in third_party/ folders above the model directory, in that directory, then beside this
/// library and in its mlp/ folder.
std::vector<std::filesystem::path> tflite_library_candidates(const std::filesystem::path& model_dir);

/// The first candidate that is readable and belongs to the current user, to root or to the owner of this library. The
/// search climbs into places like /tmp, where anyone else could leave code for this process to run.
std::optional<std::filesystem::path> find_tflite_library(const std::filesystem::path& model_dir);

}  // namespace velmora_magsensor
