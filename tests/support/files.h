// Files for tests: a directory that cleans up after itself, and a disk that fills up on demand.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vx_test {

class TempDir {
 public:
  /// In the system's temporary directory, or in `parent`, which is made if need be.
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// While it lives, no file of this process grows beyond `max_file_size` bytes.
class FullDisk {
 public:
  explicit FullDisk(size_t max_file_size);
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit before_{};
};

/// Creates the parent directories too.
void write_text(const std::filesystem::path& path, std::string_view content);
std::string read_text(const std::filesystem::path& path);

/// The regular files at any depth below `directory`, relative to it and sorted.
std::vector<std::string> files_below(const std::filesystem::path& directory);

}  // namespace vx_test
