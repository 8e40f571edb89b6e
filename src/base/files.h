// Reading and replacing whole files. Nothing here throws for a failure of the file system.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace vx {

/// A file as it was read, once: what it held, or nothing where it was not there or could not be read, and the path by
/// which it was reached, for messages. Whoever takes it uses these bytes, and never goes back to the path.
struct FileContent {
  std::filesystem::path path;
  std::optional<std::string> content;

  bool operator==(const FileContent&) const = default;
};

/// The content of a regular file of at most `max_size` bytes; empty for anything else or when reading fails.
std::optional<std::string> read_file(const std::filesystem::path& path, size_t max_size);

/// Whether the file can be opened for reading.
bool file_readable(const std::filesystem::path& path);

/// Creates the directory with its parents, writable by their owner only. The failure keeps the system's `errno`.
Result<> make_directories(const std::filesystem::path& directory);

struct ReplaceOptions {
  /// Where the content goes first, in the target's folder. A final "XXXXXX" is made unique; the default is the target
  /// + ".XXXXXX".
  std::filesystem::path temporary = {};
  mode_t permissions = 0644;  ///< Whatever the process's umask.
};

struct ReplaceResult {
  enum class Failure { kNone, kCreate, kWrite, kSync, kClose, kRename };

  Failure failure = Failure::kNone;
  std::filesystem::path temporary;  ///< The name that was used.
  int error_number = 0;             ///< The `errno` of the step that failed, if it set one.

  explicit operator bool() const { return failure == Failure::kNone; }
};

/// Writes a temporary file, syncs it and renames it over `target`, so that a reader sees the old content or the new,
/// never a part. After a failure the target is untouched and the temporary file is gone.
[[nodiscard]] ReplaceResult replace_file(const std::filesystem::path& target, ByteView content,
                                         const ReplaceOptions& options = {});

/// The same in the open folder `folder`, for a `target` and a `temporary` named within it. The result names the
/// temporary file as it is named there.
[[nodiscard]] ReplaceResult replace_file_at(int folder, const std::filesystem::path& target, ByteView content,
                                            const ReplaceOptions& options = {});

/// For the developer's log: which step failed on which file, and the system's reason.
std::string failure_text(const ReplaceResult& result);

/// The file that holds this code: the shared library, or the program it was linked into.
std::optional<std::filesystem::path> library_file();

}  // namespace vx
