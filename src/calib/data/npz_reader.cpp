/*
 * Unpacks an archive into arrays by key, reading it from the back: the end record leads to the
 * central directory, and a directory entry to its member's local header and data. Both read_npz
 * overloads fetch the file through a checked read and pass its bytes to parse_npz, which unpacks
 * the members within one shared size budget, checks their CRC and hands them to parse_npy. Offsets
 * and lengths found in the file are tested against its size before bytes are taken from there.
 */
#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include "base/checked_folder.h"
#include "base/log.h"
#include "calib/data/npz.h"
#include "calib/data/zip_format.h"

namespace vx_calib {
namespace {

using vx::ByteView;
using vx::Failure;
using vx::load_le;
using vx::Result;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentSize = 65535;

struct DirectoryEntry {
  // A view into the file's bytes, so an entry must not outlive them.
  std::string_view name;
  uint16_t method = 0;
  uint32_t crc = 0;
  size_t packed_size = 0;
  size_t size = 0;
  size_t header_offset = 0;
};

/// Empty unless all `size` bytes lie inside the file.
std::optional<ByteView> slice(ByteView file, size_t offset, size_t size) {
  if (offset > file.size() || size > file.size() - offset) return std::nullopt;
  return file.subspan(offset, size);
}

// An offset taken from the file is believed only if the whole fixed part fits there and starts
// with the expected signature.
std::optional<ByteView> record_at(ByteView file, size_t offset, size_t size, uint32_t signature) {
  const auto record = slice(file, offset, size);
  return record && load_le<uint32_t>(*record, 0) == signature ? record : std::nullopt;
}

Result<ByteView> find_end_record(ByteView file) {
  if (file.size() < kEndRecordSize) return Failure{"zip too small"};
  const size_t last = file.size() - kEndRecordSize;
  // A comment may follow the record, so the search starts at the last place it could begin and
  // steps back. In a 122-byte file it tries offset 100 first and 0 last; the bound by last keeps
  // the subtraction from going below zero.
  for (size_t comment_size = 0; comment_size <= std::min(last, kMaxCommentSize); ++comment_size) {
    if (const auto record = record_at(file, last - comment_size, kEndRecordSize, zip::kEndSignature)) return *record;
  }
  return Failure{"zip EOCD not found"};
}

Result<std::vector<DirectoryEntry>> read_directory(ByteView file) {
  const auto end_record = find_end_record(file);
  if (!end_record) return end_record.failure();
  const size_t count = load_le<uint16_t>(*end_record, 10);
  size_t offset = load_le<uint32_t>(*end_record, 16);

  std::vector<DirectoryEntry> entries;
  while (entries.size() < count) {
    const auto header = record_at(file, offset, kCentralHeaderSize, zip::kCentralSignature);
    if (!header) return Failure{"bad zip central directory"};
    const auto [name_size, extra_size, comment_size] = load_le<std::array<uint16_t, 3>>(*header, 28);
    const auto name = slice(file, offset + kCentralHeaderSize, name_size);
    if (!name) return Failure{"zip name OOB"};
    entries.push_back({.name = vx::text_of(*name),
                       .method = load_le<uint16_t>(*header, 10),
                       .crc = load_le<uint32_t>(*header, 16),
                       .packed_size = load_le<uint32_t>(*header, 20),
                       .size = load_le<uint32_t>(*header, 24),
                       .header_offset = load_le<uint32_t>(*header, 42)});
    // The name, extra field and comment follow the fixed part: a member named "seq.npy" with
    // neither of the other two moves the offset by 46 + 7 = 53.
    offset += kCentralHeaderSize + name_size + extra_size + comment_size;
  }
  return entries;
}

/// The member as it lies in the file.
Result<ByteView> packed_bytes(ByteView file, const DirectoryEntry& entry) {
  const auto header = record_at(file, entry.header_offset, kLocalHeaderSize, zip::kLocalSignature);
  if (!header) return Failure{fmt::format("bad local header: {}", entry.name)};
  // The local header's extra field may differ in length from the directory's, so the data's start
  // has to be worked out from these lengths.
  const auto [name_size, extra_size] = load_le<std::array<uint16_t, 2>>(*header, 26);
  const size_t offset = entry.header_offset + kLocalHeaderSize + name_size + extra_size;

  auto packed = slice(file, offset, entry.packed_size);
  // Stored bytes are copied as they are, so the unpacked size sets their length; that is the size
  // unpack takes out of the budget.
  if (packed && entry.method == zip::kStored) packed = slice(file, offset, entry.size);
  if (!packed) return Failure{fmt::format("zip data OOB: {}", entry.name)};
  return *packed;
}

/// Fails unless the stream yields exactly `size` bytes.
Result<vx::Bytes> inflate_exactly(ByteView packed, size_t size) {
  // Allocated before zlib's state exists, so that a bad_alloc here leaves nothing to release.
  vx::Bytes bytes(size);
  uint8_t unused = 0;  // zlib wants somewhere to write, even nothing.
  z_stream stream{};
  // Negative window bits mean a raw deflate stream, as ZIP members have, without zlib's header and
  // trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Failure{"inflateInit2 failed"};
  stream.next_in = const_cast<uint8_t*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = bytes.empty() ? &unused : bytes.data();
  stream.avail_out = static_cast<uInt>(size);
  // A longer stream does not reach its end in the space given, and a shorter one leaves space
  // over; both fail.
  const bool exact = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_out == 0;
  inflateEnd(&stream);
  if (!exact) return Failure{"inflate failed"};
  return bytes;
}

/// Takes the member's size out of `room` before allocating it.
Result<vx::Bytes> unpack(ByteView file, const DirectoryEntry& entry, size_t& room) {
  const auto packed = packed_bytes(file, entry);
  if (!packed) return packed.failure();
  if (entry.method != zip::kStored && entry.method != zip::kDeflated) {
    return Failure{fmt::format("unsupported zip method {} for {}", entry.method, entry.name)};
  }
  // One budget serves all members: after one of 200 MiB only 56 MiB are left, and a second of 100
  // MiB fails. The test also keeps the subtraction from wrapping.
  if (entry.size > room) return Failure{fmt::format("zip contents too large: {}", entry.name)};
  room -= entry.size;

  auto bytes =
      entry.method == zip::kDeflated ? inflate_exactly(*packed, entry.size) : vx::Bytes(packed->begin(), packed->end());
  if (bytes && zip::checksum(*bytes) != entry.crc) return Failure{fmt::format("zip CRC mismatch: {}", entry.name)};
  return bytes;
}

std::string key_of(std::string_view name) {
  if (name.size() > kNpySuffix.size() && name.ends_with(kNpySuffix)) name.remove_suffix(kNpySuffix.size());
  return std::string(name);
}

}  // namespace

Result<NpzArchive> parse_npz(ByteView file) {
  const auto entries = read_directory(file);
  if (!entries) return entries.failure();

  NpzArchive archive;
  size_t room = kMaxArchiveSize;
  for (const DirectoryEntry& entry : *entries) {
    if (entry.name.empty() || entry.name.ends_with('/')) continue;
    const auto bytes = unpack(file, entry, room);
    if (!bytes) return bytes.failure();
    const std::string key = key_of(entry.name);
    auto array = parse_npy(*bytes);
    if (!array) return Failure{fmt::format("key {}: {}", key, array.error())};
    // The last of several members with the same key wins, and "seq" and "seq.npy" share one.
    archive.insert_or_assign(key, *std::move(array));
  }
  return archive;
}

namespace {

/// The archive in the bytes that `read` gives, or why there is none, naming the file. A recording chooses the
/// wearer's calibration: only from a file that no one else could have changed or put there.
template <typename Read>
Result<NpzArchive> read_archive(const std::filesystem::path& path, Read read) {
  const auto failure = [&](std::string_view what) { return Failure{fmt::format("{}: {}", what, path.native())}; };
  try {
    const Result<std::string> content = read();
    // Parsing inside the try block lets memory that runs out while unpacking end as "read failed"
    // too.
    if (content) return parse_npz(vx::bytes_of(*content));
    if (content.failure().error_number == EFBIG) return failure("zip file too large");
    if (content.failure().error_number == EISDIR) return failure("seek failed");
    vx::verbose_log("calibration recording refused: {}\n", content.error());
    return failure("cannot open");
  } catch (const std::bad_alloc&) {
    // A host that is short of memory gets the same answer as for a file that cannot be read.
  }
  return failure("read failed");
}

}  // namespace

Result<NpzArchive> read_npz(const vx::CheckedFolder& folder, const std::string& name) {
  return read_archive(folder.path() / name, [&] { return folder.read(name, kMaxArchiveSize); });
}

Result<NpzArchive> read_npz(const std::filesystem::path& path) {
  return read_archive(path, [&] { return vx::read_checked_file(path, kMaxArchiveSize); });
}

}  // namespace vx_calib
