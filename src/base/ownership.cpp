#include "base/ownership.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_descriptor.h"
#include "base/log.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

std::string kind_of(const struct stat& entry) {
  if (S_ISDIR(entry.st_mode)) return "a directory";
  if (S_ISLNK(entry.st_mode)) return "a link";
  return "not a regular file";
}

Result<std::string> read_all(const FileDescriptor& file, size_t size) {
  std::string content(size, '\0');
  for (size_t filled = 0; filled < content.size();) {
    const ssize_t count = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Failure{error_text(errno)};
    if (count == 0) return Failure{"shorter than it was a moment ago"};
    filled += count;
  }
  return content;
}

}  // namespace

std::string foreign_control(const struct stat& entry, const fs::path& path) {
  const uid_t user = ::geteuid();
  if (entry.st_uid != user && entry.st_uid != kRootUser) {
    return fmt::format("owned by user {}, not by this user ({}) or root: use one of your own", entry.st_uid, user);
  }
  if (writable_by_others(entry)) {
    return fmt::format("writable by others (mode {:04o}): chmod go-w {}", entry.st_mode & 07777, path.native());
  }
  return {};
}

std::string foreign_directory_control(const fs::path& path) {
  struct stat entry {};
  if (::stat(path.c_str(), &entry) != 0) return {};  // Nor can anything be read or written there, and that says why.
  if (!S_ISDIR(entry.st_mode)) return "not a directory";
  return foreign_control(entry, path);
}

Result<std::string> read_own_file(const fs::path& path, const OwnFileOptions& options) {
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.follow_links ? 0 : O_NOFOLLOW);
  const FileDescriptor file(::open(path.c_str(), flags));
  if (!file) return Failure{errno == ELOOP && !options.follow_links ? "a link" : error_text(errno)};

  struct stat entry {};
  if (::fstat(file.get(), &entry) != 0) return Failure{error_text(errno)};
  if (!S_ISREG(entry.st_mode)) return Failure{kind_of(entry)};
  if (const std::string problem = foreign_control(entry, path); !problem.empty()) return Failure{problem};
  if (static_cast<size_t>(entry.st_size) > options.max_size) {
    return Failure{fmt::format("larger than {} bytes", options.max_size)};
  }
  return read_all(file, entry.st_size);
}

}  // namespace vx
