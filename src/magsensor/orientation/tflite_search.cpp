#include "magsensor/orientation/tflite_search.h"

#include <fcntl.h>
#include <fmt/core.h>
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

bool writable_by_others(const struct stat& entry) { return (entry.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

/// The current user, root, and the owner of this library.
class TrustedUsers {
 public:
  TrustedUsers() {
    const std::optional<fs::path> own_file = vx::library_file();
    struct stat own {};
    if (own_file && ::stat(own_file->c_str(), &own) == 0) library_owner_ = own.st_uid;
  }

  bool contain(uid_t user) const { return user == ::geteuid() || user == kRoot || user == library_owner_; }

  /// Owned by one of them, and not writable by anyone else.
  bool own(const struct stat& file) const { return contain(file.st_uid) && !writable_by_others(file); }

  /// In a directory with the sticky bit, such as /tmp, others can remove or rename only what is theirs.
  bool control(const struct stat& directory) const {
    return S_ISDIR(directory.st_mode) && contain(directory.st_uid) &&
           (!writable_by_others(directory) || (directory.st_mode & S_ISVTX) != 0);
  }

 private:
  std::optional<uid_t> library_owner_;
};

/// Where the kernel found the open file, every link resolved.
std::optional<fs::path> real_path(const vx::FileDescriptor& descriptor) {
  std::error_code error;
  fs::path path = fs::read_symlink(descriptor_path(descriptor), error);
  if (error || !path.is_absolute()) return std::nullopt;
  return path;
}

bool in_controlled_directories(const fs::path& file, const TrustedUsers& trusted) {
  fs::path directory = file;
  do {
    directory = directory.parent_path();
    struct stat entry {};
    if (::lstat(directory.c_str(), &entry) != 0 || !trusted.control(entry)) return false;
  } while (directory != directory.root_path());
  return true;
}

std::optional<TfLiteLibraryFile> open_checked(const fs::path& candidate, const TrustedUsers& trusted) {
  // At first only the name of what is there: opening a device or a pipe can do something by itself, as hanging up a
  // terminal when it is closed again.
  const vx::FileDescriptor name(::open(candidate.c_str(), O_PATH | O_CLOEXEC));
  struct stat file {};
  if (!name || ::fstat(name.get(), &file) != 0 || !S_ISREG(file.st_mode) || !trusted.own(file)) return std::nullopt;
  const std::optional<fs::path> path = real_path(name);
  if (!path || !in_controlled_directories(*path, trusted)) return std::nullopt;

  // The same file, which must be readable too.
  vx::FileDescriptor descriptor(::open(descriptor_path(name).c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor) return std::nullopt;
  return TfLiteLibraryFile{candidate, std::move(descriptor), {file.st_dev, file.st_ino}};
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
  const TrustedUsers trusted;
  for (const fs::path& candidate : tflite_library_candidates(model_dir)) {
    if (auto file = open_checked(candidate, trusted)) return file;
  }
  return std::nullopt;
}

}  // namespace velmora_magsensor
