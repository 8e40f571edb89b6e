#include "magsensor/orientation/tflite_search.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <variant>

#include "base/files.h"
#include "base/log.h"
#include "base/ownership.h"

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

/// The current user, root, and the owner of this library.
class TrustedUsers {
 public:
  TrustedUsers() {
    const std::optional<fs::path> own_file = vx::library_file();
    struct stat own {};
    if (own_file && ::stat(own_file->c_str(), &own) == 0) library_owner_ = own.st_uid;
  }

  /// Empty when the entry is theirs and no one else can write it. A link has no mode of its own.
  std::string distrust(const struct stat& entry) const {
    if (!contain(entry.st_uid)) return fmt::format("owned by user {}", entry.st_uid);
    if (!S_ISLNK(entry.st_mode) && vx::writable_by_others(entry)) {
      return fmt::format("writable by others (mode {:04o})", entry.st_mode & 07777);
    }
    return {};
  }

 private:
  bool contain(uid_t user) const { return user == ::geteuid() || user == vx::kRootUser || user == library_owner_; }

  std::optional<uid_t> library_owner_;
};

/// Why a candidate was passed over: at which step, and what was wrong there.
struct Refusal {
  fs::path step;
  std::string reason;
};

/// A path taken one entry at a time, as the kernel would resolve it, with no step that someone else controls.
class CheckedWalk {
 public:
  explicit CheckedWalk(const TrustedUsers& trusted) : trusted_(trusted) {}

  std::variant<TfLiteLibraryFile, Refusal> open(const fs::path& candidate) {
    std::error_code error;
    const fs::path absolute = fs::absolute(candidate, error);
    if (error) return Refusal{candidate, error.message()};
    if (auto refusal = enter_root()) return *refusal;
    push(absolute);

    while (!pending_.empty()) {
      const std::string name = std::move(pending_.front());
      pending_.pop_front();
      if (name.empty() || name == ".") continue;

      // Folders are entered by their real names only, so this is where the step really is, ".." included.
      const fs::path step = (folder_path_ / name).lexically_normal();
      vx::FileDescriptor entry(::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat status {};
      if (!entry || ::fstat(entry.get(), &status) != 0) return Refusal{step, vx::error_text(errno)};
      if (std::string problem = trusted_.distrust(status); !problem.empty()) return Refusal{step, std::move(problem)};

      if (S_ISLNK(status.st_mode)) {
        if (auto refusal = follow(entry, step)) return *refusal;
      } else if (!pending_.empty()) {
        if (!S_ISDIR(status.st_mode)) return Refusal{step, "not a directory"};
        folder_ = std::move(entry);
        folder_path_ = step;
      } else {
        return open_file(candidate, name, status, step);
      }
    }
    return Refusal{candidate, "not a file"};
  }

 private:
  static constexpr int kMaxLinks = 40;  // As many as the kernel follows.

  /// Before the steps still to take.
  void push(const fs::path& path) {
    std::vector<std::string> names;
    for (const fs::path& name : path.relative_path()) names.push_back(name.native());
    pending_.insert(pending_.begin(), names.begin(), names.end());
  }

  std::optional<Refusal> enter_root() {
    folder_ = vx::FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    folder_path_ = "/";
    struct stat status {};
    if (!folder_ || ::fstat(folder_.get(), &status) != 0) return Refusal{folder_path_, vx::error_text(errno)};
    if (std::string problem = trusted_.distrust(status); !problem.empty()) return Refusal{"/", std::move(problem)};
    return std::nullopt;
  }

  /// The link itself has passed, and so has the folder that holds it.
  std::optional<Refusal> follow(const vx::FileDescriptor& link, const fs::path& step) {
    if (++links_ > kMaxLinks) return Refusal{step, vx::error_text(ELOOP)};
    std::array<char, PATH_MAX> target{};
    const ssize_t size = ::readlinkat(link.get(), "", target.data(), target.size());
    if (size < 0) return Refusal{step, vx::error_text(errno)};
    if (static_cast<size_t>(size) >= target.size()) return Refusal{step, vx::error_text(ENAMETOOLONG)};
    const fs::path leads_to(std::string(target.data(), size));
    push(leads_to);
    if (leads_to.is_absolute()) return enter_root();
    return std::nullopt;
  }

  /// The file that passed, now opened for reading. Only those trusted control its folder, so no one else can have put
  /// another file in its place since; should they have, it is refused.
  std::variant<TfLiteLibraryFile, Refusal> open_file(const fs::path& candidate, const std::string& name,
                                                     const struct stat& checked, const fs::path& step) const {
    if (!S_ISREG(checked.st_mode)) return Refusal{step, "not a regular file"};
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    vx::FileDescriptor file(::openat(folder_.get(), name.c_str(), flags));
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0) return Refusal{step, vx::error_text(errno)};
    if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
      return Refusal{step, "replaced while it was checked"};
    }
    return TfLiteLibraryFile{candidate, std::move(file), {opened.st_dev, opened.st_ino}};
  }

  const TrustedUsers& trusted_;
  std::deque<std::string> pending_;
  vx::FileDescriptor folder_;
  fs::path folder_path_;
  int links_ = 0;
};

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
  const TrustedUsers trusted;
  for (const fs::path& candidate : tflite_library_candidates(model_dir)) {
    std::variant<TfLiteLibraryFile, Refusal> outcome = CheckedWalk(trusted).open(candidate);
    if (const auto* refusal = std::get_if<Refusal>(&outcome)) {
      if (present(candidate)) {
        vx::verbose_log("tflite: passed over {}: {}: {}\n", candidate.native(), refusal->step.native(),
                        refusal->reason);
      }
      continue;
    }
    auto& file = std::get<TfLiteLibraryFile>(outcome);
    if (!reachable_by_descriptor(file)) {
      vx::verbose_log(
          "tflite: {} passed the checks, but without /proc it cannot be loaded as it was checked, and no "
          "candidate is taken\n",
          candidate.native());
      return std::nullopt;
    }
    return std::move(file);
  }
  return std::nullopt;
}

}  // namespace velmora_magsensor
