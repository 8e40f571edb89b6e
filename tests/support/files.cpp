/*
 * Gives tests scratch directories, a file size limit that stands in for a full disk, and simple
 * file access. The helpers that create, write or read throw std::runtime_error on failure, so a
 * broken setup stops the test at once.
 */
#include "support/files.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "base/files.h"

namespace vx_test {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& parent) {
  static_cast<void>(vx::make_directories(parent));  // A failure shows in mkdtemp.
  std::string name = parent / "vx_test_XXXXXX";
  // mkdtemp replaces the X's inside `name` itself, so the string holds the real path only after
  // this call.
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create " + name);
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

FullDisk::FullDisk(size_t max_file_size) {
  // By default this signal kills the process at the limit; ignored, it lets the write fail with
  // EFBIG.
  std::signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &before_);
  // Only the soft limit drops. Keeping the hard one lets the destructor raise it again without
  // privileges.
  const rlimit limit{max_file_size, before_.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limit);
}

FullDisk::~FullDisk() { setrlimit(RLIMIT_FSIZE, &before_); }

void write_text(const fs::path& path, std::string_view content) {
  static_cast<void>(vx::make_directories(path.parent_path()));  // A failure shows as the write that fails.
  std::ofstream file(path, std::ios::binary);
  // Without the flush, a failure on buffered bytes would surface only when the file closes, where
  // nobody checks.
  if (!(file << content << std::flush)) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  const auto content = vx::read_file(path, std::numeric_limits<size_t>::max());
  if (!content) throw std::runtime_error("cannot read " + path.string());
  return *content;
}

std::vector<std::string> files_below(const fs::path& directory) {
  std::vector<std::string> names;
  if (!fs::exists(directory)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(directory));
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vx_test
