// Where the TensorFlow Lite C library is looked for.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_descriptor.h"

namespace velmora_magsensor {

/// In the order of preference.
inline constexpr std::array<const char*, 2> kTfLiteLibraryNames = {"libtensorflowlite_c.so.2.17.1",
                                                                   "libtensorflowlite_c.so"};

/// The files to try, in order: in third_party/ folders above the model directory, in that directory, then beside this
/// library and in its mlp/ folder.
std::vector<std::filesystem::path> tflite_library_candidates(const std::filesystem::path& model_dir);

/// The name by which this process reaches an open file again, whatever has become of its path. It needs /proc.
std::string descriptor_path(const vx::FileDescriptor& descriptor);

/// A candidate that passed the checks, held open: what is loaded must be the file that was checked, not whatever its
/// name leads to by then.
struct TfLiteLibraryFile {
  using Id = std::pair<dev_t, ino_t>;

  std::filesystem::path candidate;  ///< As it was listed.
  vx::FileDescriptor descriptor;
  Id id;
};

/// The first candidate whose every step belongs to the current user, to root or to the owner of this library, and
/// that no one else can write: each folder from the root down, each link on the way and the regular file it ends in.
/// A folder that others can write is refused even with the sticky bit, as in /tmp, since they may add names to it.
/// The search climbs into such places, where anyone else could leave code for this process to run. Each candidate
/// that is there but refused is named in the developer's log with the step and the reason.
///
/// Without /proc a checked file cannot be loaded through its descriptor, so none is taken.
std::optional<TfLiteLibraryFile> find_tflite_library(const std::filesystem::path& model_dir);

}  // namespace velmora_magsensor
