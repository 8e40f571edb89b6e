#include "magsensor/orientation/tflite_search.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/checked_folder.h"
#include "base/files.h"
#include "base/log.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;

constexpr std::array kThirdPartyFolders = {
    "../third_party/tflite_c",
    "../third_party/tflite_c/windows",
    "../third_party/tflite_c/linux_x86",
    "../third_party/tflite_c/linux_arm64",
    "../../third_party/tflite_c",
    "../../third_party/tflite_c/windows",
    "../../third_party/tflite_c/linux_x86",
    "../../third_party/tflite_c/linux_arm64",
    "../../../third_party/tflite_c",
};

void add_tflite_library_candidates(std::vector<fs::path>& candidates, const fs::path& directory) {
  for (const char* name : kTfLiteLibraryNames) candidates.push_back(directory / name);
}

/// Trusted besides the current user and root: the owner of this library, who could change it anyway. No shared folder
/// passes, not even with the sticky bit, as in /tmp, since others may add names to it.
vx::WalkRule library_rule() {
  vx::WalkRule rule{.shared_folders = false};
  const std::optional<fs::path> own_file = vx::library_file();
  struct stat own {};
  if (own_file && ::stat(own_file->c_str(), &own) == 0) rule.also_trusted = own.st_uid;
  return rule;
}

/// Most candidates are not there at all, which is not worth a line.
bool present(const fs::path& candidate) {
  struct stat status {};
  return ::lstat(candidate.c_str(), &status) == 0;
}

/// Whether the loader can be handed the file through /proc, which may not be mounted.
bool reachable_by_descriptor(const TfLiteLibraryFile& file) {
  struct stat status {};
  return ::stat(descriptor_path(file.descriptor).c_str(), &status) == 0 &&
         TfLiteLibraryFile::Id{status.st_dev, status.st_ino} == file.id;
}

}  // namespace

std::string descriptor_path(const vx::FileDescriptor& descriptor) {
  return fmt::format("/proc/self/fd/{}", descriptor.get());
}

std::vector<fs::path> tflite_library_candidates(const fs::path& model_dir) {
  std::vector<fs::path> candidates;
  for (const char* folder : kThirdPartyFolders) add_tflite_library_candidates(candidates, model_dir / folder);
  add_tflite_library_candidates(candidates, model_dir);
  if (const std::optional<fs::path> own_file = vx::library_file()) {
    add_tflite_library_candidates(candidates, own_file->parent_path());
    add_tflite_library_candidates(candidates, own_file->parent_path() / "mlp");
  }
  return candidates;
}

std::optional<TfLiteLibraryFile> find_tflite_library(const fs::path& model_dir) {
  const vx::WalkRule rule = library_rule();
  for (const fs::path& candidate : tflite_library_candidates(model_dir)) {
    vx::Result<vx::CheckedFile> checked = vx::open_checked_file(candidate, rule);
    if (!checked) {
      if (present(candidate)) vx::verbose_log("tflite: passed over {}: {}\n", candidate.native(), checked.error());
      continue;
    }
    TfLiteLibraryFile file{candidate, std::move(checked->descriptor), {checked->status.st_dev, checked->status.st_ino}};
    if (!reachable_by_descriptor(file)) {
      vx::verbose_log(
          "tflite: {} passed the checks, but without /proc it cannot be loaded as it was checked, and no "
          "candidate is taken\n",
          candidate.native());
      return std::nullopt;
    }
    return file;
  }
  return std::nullopt;
}

}  // namespace velmora_magsensor
