#include "base/checked_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <memory>

#include "base/log.h"
#include "base/ownership.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0755;
constexpr int kMaxLinks = 40;  // As many as the kernel follows.

Failure system_failure(const fs::path& step, int error_number) {
  return Failure{walk_failure_text(step, error_text(error_number)), error_number};
}

Result<std::string> read_all(const FileDescriptor& file, size_t size) {
  std::string content(size, '\0');
  for (size_t filled = 0; filled < content.size();) {
    const ssize_t count = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int reason = errno;  // Before the text is made, which may allocate.
      return Failure{error_text(reason), reason};
    }
    if (count == 0) return Failure{"shorter than it was a moment ago"};
    filled += count;
  }
  return content;
}

std::string kind_of(const struct stat& entry) {
  if (S_ISDIR(entry.st_mode)) return "a directory";
  if (S_ISLNK(entry.st_mode)) return "a link";
  return "not a regular file";
}

}  // namespace

std::string walk_failure_text(const fs::path& step, std::string_view reason) {
  return fmt::format("{}: {}", step.native(), reason);
}

/// One entry at a time, as the kernel would resolve the path, but checking each folder before an entry is taken from
/// it, and each link before it is followed.
class CheckedWalk {
 public:
  CheckedWalk(bool create, const WalkRule& rule) : create_(create), rule_(rule) {}

  /// Where the walk ends: a folder, or with `to_file` the regular file that the last step leads to.
  struct End {
    CheckedFolder folder;
    std::optional<CheckedFile> file;
  };

  Result<End> from_root(const fs::path& path, bool to_file = false) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) return Failure{walk_failure_text(path, error.message()), error.value()};
    if (Result<> entered = enter_root(); !entered) return entered.failure();
    push(absolute);
    return walk(to_file);
  }

  Result<End> from(const CheckedFolder& start, const fs::path& relative) {
    FileDescriptor folder(::fcntl(start.descriptor_.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder || ::fstat(folder.get(), &folder_status_) != 0) return system_failure(start.path_, errno);
    folder_ = std::move(folder);
    folder_path_ = start.path_;
    if (relative.is_absolute()) return Failure{walk_failure_text(relative, "not below " + folder_path_.native())};
    push(relative);
    return walk(/*to_file=*/false);
  }

 private:
  bool trusted(uid_t owner) const { return owner == ::geteuid() || owner == kRootUser || owner == rule_.also_trusted; }

  /// Empty when the entry is the trusted users' own and no one else may write it.
  std::string distrust(const struct stat& entry, const fs::path& path) const {
    if (trusted(entry.st_uid) && (S_ISLNK(entry.st_mode) || !writable_by_others(entry))) return {};
    if (!trusted(entry.st_uid) && rule_.also_trusted) return fmt::format("owned by user {}", entry.st_uid);
    return foreign_control(entry, path);
  }

  /// Empty when no one else can choose what the name leads to in the folder: the folder is trusted, or it is trusted
  /// and sticky and the entry belongs to the trusted users too. (Root, who could change anything anyway, may own it as
  /// well as the user.)
  std::string choice_of_others(uid_t entry_owner, const fs::path& step) const {
    const struct stat& folder = folder_status_;
    std::string problem = distrust(folder, folder_path_);
    const bool shared = rule_.shared_folders && trusted(folder.st_uid) && (folder.st_mode & S_ISVTX) != 0;
    if (problem.empty() || !shared || trusted(entry_owner)) return shared ? std::string() : problem;
    return fmt::format("{} is shared (mode {:04o}) and {} is user {}'s, not this user's ({}): use one of your own",
                       folder_path_.native(), folder.st_mode & 07777, step.native(), entry_owner, ::geteuid());
  }

  void push(const fs::path& path) {
    std::vector<std::string> names;
    for (const fs::path& name : path.relative_path()) names.push_back(name.native());
    pending_.insert(pending_.begin(), names.begin(), names.end());
  }

  Result<> enter_root() {
    // Not into `folder_` at once: closing the folder that it held could change `errno`.
    FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root || ::fstat(root.get(), &folder_status_) != 0) {
      const int reason = errno;  // Before a path is made, which may allocate.
      return system_failure("/", reason);
    }
    folder_ = std::move(root);
    folder_path_ = "/";
    return {};
  }

  Result<End> walk(bool to_file) {
    while (!pending_.empty()) {
      const std::string name = std::move(pending_.front());
      pending_.pop_front();
      if (name.empty() || name == ".") continue;
      Result<std::optional<CheckedFile>> stepped = step(name, to_file && pending_.empty());
      if (!stepped) return stepped.failure();
      if (*stepped) return End{CheckedFolder(std::move(folder_), folder_path_), *std::move(*stepped)};
    }
    if (to_file) return system_failure(folder_path_, EISDIR);
    if (std::string problem = distrust(folder_status_, folder_path_); !problem.empty()) {
      // Not to be mended with chmod, as /tmp.
      if (trusted(folder_status_.st_uid) && (folder_status_.st_mode & S_ISVTX) != 0) {
        problem = fmt::format("shared (mode {:04o}): use a folder of your own in it", folder_status_.st_mode & 07777);
      }
      return Failure{walk_failure_text(folder_path_, problem)};
    }
    return End{CheckedFolder(std::move(folder_), folder_path_), std::nullopt};
  }

  /// The file where the step is the last and leads to one.
  Result<std::optional<CheckedFile>> step(const std::string& name, bool last_of_file) {
    const fs::path step = (folder_path_ / name).lexically_normal();
    // ".." is the folder's real parent, which no one can change by writing in the folder; it is checked in turn.
    const bool upwards = name == "..";
    FileDescriptor entry(::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry && errno == ENOENT && create_ && !upwards) {
      if (Result<> made = make_folder(name, step); !made) return made.failure();
      entry = FileDescriptor(::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat status {};
    if (!entry || ::fstat(entry.get(), &status) != 0) {
      const int reason = errno;
      // What is missing from a folder that others control could be put there by them: the folder is what to mend.
      if (reason == ENOENT && !upwards) {
        if (std::string problem = choice_of_others(::geteuid(), step); !problem.empty()) {
          return Failure{walk_failure_text(folder_path_, problem)};
        }
      }
      return system_failure(step, reason);
    }
    if (!upwards) {
      if (std::string problem = choice_of_others(status.st_uid, step); !problem.empty()) {
        return Failure{walk_failure_text(folder_path_, problem)};
      }
    }
    if (S_ISLNK(status.st_mode)) {
      if (Result<> followed = follow(entry, status, step); !followed) return followed.failure();
      return std::optional<CheckedFile>();
    }
    if (last_of_file && !S_ISDIR(status.st_mode)) return open_file(name, status, step);
    if (!S_ISDIR(status.st_mode)) return system_failure(step, ENOTDIR);
    folder_ = std::move(entry);
    folder_path_ = step;
    folder_status_ = status;
    return std::optional<CheckedFile>();
  }

  /// Checks the folder for an entry of this user's before it is made, and sets the new folder's mode whatever the
  /// umask. A name that someone else took in between is then refused as theirs.
  Result<> make_folder(const std::string& name, const fs::path& step) {
    if (std::string problem = choice_of_others(::geteuid(), step); !problem.empty()) {
      return Failure{walk_failure_text(folder_path_, problem)};
    }
    if (::mkdirat(folder_.get(), name.c_str(), kFolderMode) != 0) {
      return errno == EEXIST ? Result<>() : system_failure(step, errno);
    }
    const FileDescriptor made(::openat(folder_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made || ::fchmod(made.get(), kFolderMode) != 0) return system_failure(step, errno);
    return {};
  }

  Result<> follow(const FileDescriptor& link, const struct stat& status, const fs::path& step) {
    if (std::string problem = distrust(status, step); !problem.empty()) {
      return Failure{walk_failure_text(step, problem)};
    }
    if (++links_ > kMaxLinks) return system_failure(step, ELOOP);
    std::array<char, PATH_MAX> target{};
    const ssize_t size = ::readlinkat(link.get(), "", target.data(), target.size());
    if (size < 0) return system_failure(step, errno);
    if (static_cast<size_t>(size) >= target.size()) return system_failure(step, ENAMETOOLONG);
    const fs::path leads_to(std::string(target.data(), size));
    push(leads_to);
    return leads_to.is_absolute() ? enter_root() : Result<>();
  }

  /// The file that passed, now opened for reading. Only the trusted users control its folder, so no one else can have
  /// put another file in its place since; should they have, it is refused.
  Result<std::optional<CheckedFile>> open_file(const std::string& name, const struct stat& checked,
                                               const fs::path& step) const {
    if (!S_ISREG(checked.st_mode)) return Failure{walk_failure_text(step, "not a regular file")};
    if (std::string problem = distrust(checked, step); !problem.empty()) {
      return Failure{walk_failure_text(step, problem)};
    }
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    CheckedFile file{FileDescriptor(::openat(folder_.get(), name.c_str(), flags)), {}};
    if (!file.descriptor || ::fstat(file.descriptor.get(), &file.status) != 0) return system_failure(step, errno);
    if (file.status.st_dev != checked.st_dev || file.status.st_ino != checked.st_ino) {
      return Failure{walk_failure_text(step, "replaced while it was checked")};
    }
    return std::optional(std::move(file));
  }

  bool create_;
  WalkRule rule_;
  std::deque<std::string> pending_;
  FileDescriptor folder_;
  fs::path folder_path_;
  struct stat folder_status_ {};
  int links_ = 0;
};

Result<CheckedFolder> CheckedFolder::open(const fs::path& path, bool create, const WalkRule& rule) {
  Result<CheckedWalk::End> end = CheckedWalk(create, rule).from_root(path);
  if (!end) return end.failure();
  return std::move(end->folder);
}

Result<CheckedFolder> CheckedFolder::open_folder(const fs::path& relative, bool create) const {
  Result<CheckedWalk::End> end = CheckedWalk(create, {}).from(*this, relative);
  if (!end) return end.failure();
  return std::move(end->folder);
}

Result<CheckedFile> open_checked_file(const fs::path& path, const WalkRule& rule) {
  Result<CheckedWalk::End> end = CheckedWalk(/*create=*/false, rule).from_root(path, /*to_file=*/true);
  if (!end) return end.failure();
  return *std::move(end->file);
}

Result<std::string> CheckedFolder::read(const std::string& name, size_t max_size) const {
  const fs::path step = path_ / name;
  const auto failure = [&](std::string_view reason, int error_number = 0) {
    return Failure{walk_failure_text(step, reason), error_number};
  };
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const FileDescriptor file(::openat(descriptor_.get(), name.c_str(), flags));
  struct stat entry {};
  if (!file || ::fstat(file.get(), &entry) != 0) {
    const int reason = errno;  // Before the text is made, which may allocate.
    return reason == ELOOP ? failure("a link", ELOOP) : failure(error_text(reason), reason);
  }
  if (!S_ISREG(entry.st_mode)) return failure(kind_of(entry), S_ISDIR(entry.st_mode) ? EISDIR : 0);
  if (const std::string problem = foreign_control(entry, step); !problem.empty()) return failure(problem);
  if (static_cast<size_t>(entry.st_size) > max_size)
    return failure(fmt::format("larger than {} bytes", max_size), EFBIG);
  Result<std::string> content = read_all(file, entry.st_size);
  if (!content) return failure(content.error(), content.failure().error_number);
  return content;
}

Result<bool> CheckedFolder::holds(const std::string& name) const {
  struct stat entry {};
  if (::fstatat(descriptor_.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return system_failure(path_ / name, errno);
}

ReplaceResult CheckedFolder::replace(const std::string& name, ByteView content, mode_t permissions) const {
  ReplaceResult result = replace_file_at(descriptor_.get(), name, content, {.permissions = permissions});
  result.temporary = path_ / result.temporary;
  return result;
}

Result<> CheckedFolder::rename(const std::string& from, const std::string& to) const {
  if (::renameat2(descriptor_.get(), from.c_str(), descriptor_.get(), to.c_str(), RENAME_NOREPLACE) == 0) return {};
  return system_failure(path_ / to, errno);
}

Result<> CheckedFolder::remove(const std::string& name) const {
  if (::unlinkat(descriptor_.get(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return system_failure(path_ / name, errno);
}

Result<> CheckedFolder::set_permissions(mode_t permissions) const {
  // Not through the descriptor that the walk keeps, which only names the folder.
  const FileDescriptor folder(::openat(descriptor_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fchmod(folder.get(), permissions) != 0) return system_failure(path_, errno);
  return {};
}

Result<> CheckedFolder::can_create_files() const {
  if (::faccessat(descriptor_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0) return {};
  return system_failure(path_, errno);
}

std::vector<CheckedFolder::Entry> CheckedFolder::entries() const {
  std::vector<Entry> found;
  const int listed = ::openat(descriptor_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return found;
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(listed), ::closedir);
  if (!folder) {
    ::close(listed);
    return found;
  }
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Entry item{.name = name, .status = {}};
    if (::fstatat(descriptor_.get(), name.c_str(), &item.status, AT_SYMLINK_NOFOLLOW) == 0) found.push_back(item);
  }
  return found;
}

Result<std::string> read_checked_file(const fs::path& path, size_t max_size) {
  const Result<CheckedFolder> folder = CheckedFolder::open(path.has_parent_path() ? path.parent_path() : ".");
  if (!folder) return folder.failure();
  return folder->read(path.filename(), max_size);
}

}  // namespace vx
