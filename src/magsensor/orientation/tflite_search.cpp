#include "magsensor/orientation/tflite_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRoot = 0;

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

bool trusted_user(uid_t user) {
  if (user == ::geteuid() || user == kRoot) return true;
  const std::optional<fs::path> own_file = vx::library_file();
  struct stat own {};
  return own_file && ::stat(own_file->c_str(), &own) == 0 && own.st_uid == user;
}

/// The owner of a symbolic link counts too: it can be pointed elsewhere before the library is loaded.
bool has_trusted_owner(const fs::path& path) {
  struct stat entry {};
  struct stat target {};
  return ::lstat(path.c_str(), &entry) == 0 && trusted_user(entry.st_uid) && ::stat(path.c_str(), &target) == 0 &&
         trusted_user(target.st_uid);
}

}  // namespace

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

std::optional<fs::path> find_tflite_library(const fs::path& model_dir) {
  for (const fs::path& candidate : tflite_library_candidates(model_dir)) {
    if (has_trusted_owner(candidate) && vx::file_readable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace velmora_magsensor
