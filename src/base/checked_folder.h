// Folders reached one entry at a time from the root, with no step that someone else controls, and then held open, so
// that whatever is read, written, renamed or removed there later happens in the folder that was checked, whatever has
// become of its path.
//
// A folder on the way passes when it belongs to this user or root and no one else may write it, or when it is theirs
// and sticky, as /tmp is, and the entry taken from it is this user's own (or root's): others may add names there, but
// not take over that one. A link passes when it is this user's or root's, and the steps it leads to are taken in the
// same way. The folder at the end must be this user's or root's and writable by no one else, sticky or not.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/file_descriptor.h"
#include "base/files.h"
#include "base/result.h"

namespace vx {

/// Whom a walk trusts besides this user and root, and whether it lets shared folders pass as above.
struct WalkRule {
  std::optional<uid_t> also_trusted = {};
  bool shared_folders = true;
};

class CheckedFolder {
 public:
  /// With `create`, missing folders are made, 0755 whatever the umask. A refusal names the step and says how to mend
  /// it; where the system said why, its `errno` is kept.
  static Result<CheckedFolder> open(const std::filesystem::path& path, bool create = false, const WalkRule& rule = {});

  /// A folder below this one, reached in the same way.
  Result<CheckedFolder> open_folder(const std::filesystem::path& relative, bool create = false) const;

  /// The path by which it was reached, for messages and for readers that take a path.
  const std::filesystem::path& path() const { return path_; }

  /// A regular file of this folder, not a link, that belongs to this user or root and that no one else may write. The
  /// failure says why; a file larger than `max_size` fails with EFBIG.
  Result<std::string> read(const std::string& name, size_t max_size) const;

  /// Whether there is an entry of that name, a link or anything else. A failure says why it cannot be told.
  Result<bool> holds(const std::string& name) const;

  /// Writes a temporary file with a unique name here, syncs it and renames it over `name`, so that a reader sees the
  /// old content or the new. The file gets `permissions` whatever the umask. After a failure `name` is untouched and
  /// the temporary file is gone.
  [[nodiscard]] ReplaceResult replace(const std::string& name, ByteView content, mode_t permissions = 0644) const;

  /// Gives an entry of this folder a new name in it, one that nothing has yet: nothing is replaced.
  Result<> rename(const std::string& from, const std::string& to) const;

  /// Removes a file of this folder, or a link, never what it leads to. Nothing there is no failure.
  Result<> remove(const std::string& name) const;

  /// Sets this folder's mode, whatever it was.
  Result<> set_permissions(mode_t permissions) const;

  /// Whether this process may make files here.
  Result<> can_create_files() const;

  struct Entry {
    std::string name;
    struct stat status;  ///< Of the entry itself: a link is a link.
  };

  /// Everything in the folder but "." and "..". Empty when it cannot be listed.
  std::vector<Entry> entries() const;

 private:
  CheckedFolder(FileDescriptor descriptor, std::filesystem::path path)
      : descriptor_(std::move(descriptor)), path_(std::move(path)) {}

  friend class CheckedWalk;

  FileDescriptor descriptor_;
  std::filesystem::path path_;
};

/// A regular file, not a link, reached through a checked walk of its folder, as `CheckedFolder::read`.
Result<std::string> read_checked_file(const std::filesystem::path& path, size_t max_size);

/// A regular file at the end of a checked walk, which also follows links at the end, held open for reading. It is
/// refused where it is not trusted or others may write it.
struct CheckedFile {
  FileDescriptor descriptor;
  struct stat status;
};
Result<CheckedFile> open_checked_file(const std::filesystem::path& path, const WalkRule& rule);

/// "<step>: <reason>", as in the failures above.
std::string walk_failure_text(const std::filesystem::path& step, std::string_view reason);

}  // namespace vx
