#include "base/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "base/file_descriptor.h"
#include "base/log.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUniqueMark = "XXXXXX";
constexpr int kUniqueNameAttempts = 100;

FileDescriptor open_for_reading(const fs::path& path) {
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

FileDescriptor create_new(int folder, const fs::path& name, mode_t permissions) {
  FileDescriptor file(
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
  // The umask has taken bits off; a mode that depended on it would leave files that others may write.
  if (file && ::fchmod(file.get(), permissions) != 0) {
    const int reason = errno;
    ::unlinkat(folder, name.c_str(), 0);
    errno = reason;
    return {};
  }
  return file;
}

/// Creates the file and leaves its final name in `name`. (mkstemp would not honour the permissions.)
FileDescriptor create_temporary(int folder, fs::path& name, mode_t permissions) {
  const std::string pattern = name;
  if (!pattern.ends_with(kUniqueMark)) {
    ::unlinkat(folder, name.c_str(), 0);  // Left by an interrupted write. If it is a link, it must not be followed.
    return create_new(folder, name, permissions);
  }
  std::random_device random;
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    name = fmt::format("{}{:06x}", pattern.substr(0, pattern.size() - kUniqueMark.size()), random() & 0xFFFFFF);
    FileDescriptor file = create_new(folder, name, permissions);
    if (file || errno != EEXIST) return file;
  }
  return {};
}

bool write_all(const FileDescriptor& file, ByteView content) {
  while (!content.empty()) {
    const ssize_t count = ::write(file.get(), content.data(), content.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    content = content.subspan(count);
  }
  return true;
}

ReplaceResult::Failure fill_and_rename(int folder, FileDescriptor& file, ByteView content, const fs::path& from,
                                       const fs::path& to) {
  using enum ReplaceResult::Failure;
  if (!write_all(file, content)) return kWrite;
  if (::fsync(file.get()) != 0) return kSync;
  if (!file.close()) return kClose;
  return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? kNone : kRename;
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path, size_t max_size) {
  const FileDescriptor file = open_for_reading(path);
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (static_cast<size_t>(status.st_size) > max_size) return std::nullopt;

  std::string content(status.st_size, '\0');
  for (size_t filled = 0; filled < content.size();) {
    const ssize_t count = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    filled += count;
  }
  return content;
}

bool file_readable(const fs::path& path) { return static_cast<bool>(open_for_reading(path)); }

Result<> make_directories(const fs::path& directory) {
  // Not with the 0777 of std::filesystem: under a umask of 002 the group could write them, and a parameter folder that
  // others can write is refused.
  constexpr mode_t kDirectoryMode = 0755;
  fs::path made;
  for (const fs::path& component : directory) {
    made /= component;
    if (::mkdir(made.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
      const int reason = errno;
      return Failure{fmt::format("{}: {}", made.native(), error_text(reason)), reason};
    }
  }
  return {};
}

ReplaceResult replace_file_at(int folder, const fs::path& target, ByteView content, const ReplaceOptions& options) {
  ReplaceResult result{.temporary = options.temporary};
  if (result.temporary.empty()) result.temporary = fmt::format("{}.{}", target.native(), kUniqueMark);

  FileDescriptor file = create_temporary(folder, result.temporary, options.permissions);
  if (!file) {
    result.failure = ReplaceResult::Failure::kCreate;
    result.error_number = errno;
    return result;
  }
  errno = 0;  // A short write sets none.
  result.failure = fill_and_rename(folder, file, content, result.temporary, target);
  if (!result) {
    result.error_number = errno;
    ::unlinkat(folder, result.temporary.c_str(), 0);
  }
  return result;
}

ReplaceResult replace_file(const fs::path& target, ByteView content, const ReplaceOptions& options) {
  const fs::path folder_path = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const FileDescriptor folder(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    return {.failure = ReplaceResult::Failure::kCreate,
            .temporary = options.temporary.empty() ? target : options.temporary,
            .error_number = errno};
  }
  ReplaceOptions within = options;
  within.temporary = options.temporary.filename();
  ReplaceResult result = replace_file_at(folder.get(), target.filename(), content, within);
  result.temporary = target.parent_path() / result.temporary;
  return result;
}

namespace {

std::string_view step_text(ReplaceResult::Failure failure) {
  using enum ReplaceResult::Failure;
  switch (failure) {
    case kNone:
      return "written";
    case kCreate:
      return "cannot create";
    case kWrite:
      return "cannot write";
    case kSync:
      return "cannot sync";
    case kClose:
      return "cannot close";
    case kRename:
      return "cannot rename";
  }
  return "failed";
}

}  // namespace

std::string failure_text(const ReplaceResult& result) {
  const std::string reason = result.error_number != 0 ? error_text(result.error_number) : "cut short";
  return fmt::format("{} {}: {}", step_text(result.failure), result.temporary.native(), reason);
}

std::optional<fs::path> library_file() {
  // Taken as this code is loaded: the loader may know it by a name relative to the working directory, which the host
  // can change later.
  static const std::optional<fs::path> file = []() -> std::optional<fs::path> {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&library_file), &info) == 0 || info.dli_fname == nullptr ||
        *info.dli_fname == '\0') {
      return std::nullopt;
    }
    std::error_code error;
    fs::path absolute = fs::absolute(info.dli_fname, error);
    if (error) return std::nullopt;
    return absolute;
  }();
  return file;
}

namespace {

/// Asks for the library's file once as the library is loaded, before the host can change its working directory.
/// Only the call matters: `library_file` keeps the answer.
struct TakeLibraryFileAtLoad {
  TakeLibraryFileAtLoad() { static_cast<void>(library_file()); }
};
const TakeLibraryFileAtLoad take_library_file_at_load;

}  // namespace

}  // namespace vx
