// NumPy's ".npz" archives: a ZIP file with one ".npy" member per array.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/checked_folder.h"
#include "base/result.h"
#include "calib/data/npy.h"

namespace vx_calib {

/// The limit for a file, and for all of its members unpacked. It is an hour of recording.
inline constexpr size_t kMaxArchiveSize = size_t{256} << 20;

inline constexpr std::string_view kNpySuffix = ".npy";

/// Builds an archive of uncompressed members in memory.
class NpzWriter {
 public:
  void add_array(std::string_view key, std::string_view descr, const NpyShape& shape, vx::ByteView elements);

  /// A scalar byte string of exactly `width` bytes: cut, or padded with NUL.
  void add_text(std::string_view key, std::string_view text, size_t width);

  /// The whole archive. The caller refuses one beyond `kMaxArchiveSize`, long before the format's fields overflow.
  vx::Bytes finish() &&;

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
  };

  void append_entry_fields(const Entry& entry);

  vx::Bytes bytes_;
  std::vector<Entry> entries_;
};

/// The arrays by key, which is a member's name without ".npy".
using NpzArchive = std::map<std::string, NpyArray, std::less<>>;

/// Members may be stored or deflated. A single one that is damaged or is no array fails the whole archive.
vx::Result<NpzArchive> parse_npz(vx::ByteView file);
/// The file `name` of a folder that is held: a regular file, not a link, of this user's or root's that no one else may
/// write.
vx::Result<NpzArchive> read_npz(const vx::CheckedFolder& folder, const std::string& name);
/// The same through a checked walk of the file's folder.
vx::Result<NpzArchive> read_npz(const std::filesystem::path& path);

}  // namespace vx_calib
