#include <fmt/core.h>

#include "calib/data/npz.h"
#include "calib/data/zip_format.h"

namespace vx_calib {
namespace {

using vx::append_le;

constexpr uint16_t kZipVersion = 20;

}  // namespace

/// The run of fields that a member's local header and its entry in the central directory have in common.
void NpzWriter::append_entry_fields(const Entry& entry) {
  append_le<uint16_t>(bytes_, kZipVersion);  // Needed to extract.
  append_le<uint16_t>(bytes_, 0);            // Flags.
  append_le<uint16_t>(bytes_, zip::kStored);
  append_le<uint32_t>(bytes_, 0);  // Time and date.
  append_le<uint32_t>(bytes_, entry.crc);
  append_le<uint32_t>(bytes_, entry.size);  // Packed.
  append_le<uint32_t>(bytes_, entry.size);  // Unpacked.
  append_le<uint16_t>(bytes_, static_cast<uint16_t>(entry.name.size()));
  append_le<uint16_t>(bytes_, 0);  // Length of the extra field.
}

void NpzWriter::add_array(std::string_view key, std::string_view descr, const NpyShape& shape, vx::ByteView elements) {
  const vx::Bytes member = serialise_npy(descr, shape, elements);
  entries_.push_back({.name = std::string(key).append(kNpySuffix),
                      .crc = zip::checksum(member),
                      .size = static_cast<uint32_t>(member.size()),
                      .offset = static_cast<uint32_t>(bytes_.size())});

  append_le<uint32_t>(bytes_, zip::kLocalSignature);
  append_entry_fields(entries_.back());
  vx::append(bytes_, vx::bytes_of(entries_.back().name));
  vx::append(bytes_, member);
}

void NpzWriter::add_text(std::string_view key, std::string_view text, size_t width) {
  std::string field(text);
  field.resize(width, '\0');
  add_array(key, fmt::format("|S{}", width), {}, vx::bytes_of(field));
}

vx::Bytes NpzWriter::finish() && {
  const auto directory_offset = static_cast<uint32_t>(bytes_.size());
  for (const Entry& entry : entries_) {
    append_le<uint32_t>(bytes_, zip::kCentralSignature);
    append_le<uint16_t>(bytes_, kZipVersion);  // Made by.
    append_entry_fields(entry);
    append_le<uint16_t>(bytes_, 0);  // Length of the comment.
    append_le<uint16_t>(bytes_, 0);  // Disk.
    append_le<uint16_t>(bytes_, 0);  // Internal attributes.
    append_le<uint32_t>(bytes_, 0);  // External attributes.
    append_le<uint32_t>(bytes_, entry.offset);
    vx::append(bytes_, vx::bytes_of(entry.name));
  }
  const auto directory_size = static_cast<uint32_t>(bytes_.size() - directory_offset);
  const auto count = static_cast<uint16_t>(entries_.size());

  append_le<uint32_t>(bytes_, zip::kEndSignature);
  append_le<uint32_t>(bytes_, 0);      // This disk, and that of the directory.
  append_le<uint16_t>(bytes_, count);  // On this disk.
  append_le<uint16_t>(bytes_, count);
  append_le<uint32_t>(bytes_, directory_size);
  append_le<uint32_t>(bytes_, directory_offset);
  append_le<uint16_t>(bytes_, 0);  // Length of the comment.
  return std::move(bytes_);
}

}  // namespace vx_calib
