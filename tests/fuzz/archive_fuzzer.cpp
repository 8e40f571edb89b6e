// Recordings: as a bare array, as an archive, and as an archive whose CRCs are put right so that damage gets past them.
#include <zlib.h>

#include "calib/data/npz.h"
#include "calib/data/session.h"
#include "fuzz/fuzz.h"
#include "ik/model/axis_map.h"

namespace {

/// Walks the central directory of an archive of stored members, as far as it makes sense.
void mend_crcs(std::string& archive) {
  constexpr size_t kEntrySize = 46;
  constexpr size_t kLocalHeaderSize = 30;
  const std::span bytes(reinterpret_cast<uint8_t*>(archive.data()), archive.size());
  for (size_t entry = archive.find("PK\1\2"); entry < archive.size() && entry + kEntrySize <= archive.size();
       entry = archive.find("PK\1\2", entry + 1)) {
    const size_t size = vx::load_le<uint32_t>(bytes, entry + 20);
    const size_t header = vx::load_le<uint32_t>(bytes, entry + 42);
    const size_t data = header + kLocalHeaderSize + vx::load_le<uint16_t>(bytes, entry + 28);
    if (data + size > bytes.size()) continue;
    const auto crc = static_cast<uint32_t>(crc32_z(0, bytes.data() + data, size));
    vx::store_le<uint32_t>(bytes, entry + 16, crc);
    vx::store_le<uint32_t>(bytes, header + 14, crc);
  }
}

}  // namespace

void fuzz(vx::ByteView input) {
  if (const auto array = vx_calib::parse_npy(input)) {
    vx_calib::npy_string_value(*array);
    std::ignore = vx_calib::npy_to_f64(*array, "fuzz");
    std::ignore = vx_calib::npy_to_i64(*array, "fuzz");
    std::ignore = vx_calib::npy_to_flags(*array, array->size(), "fuzz");
  }
  std::ignore = vx_calib::parse_npz(input);

  std::string archive(vx::text_of(input));
  mend_crcs(archive);
  const auto path = vx_test::scratch() / "session.npz";
  vx_test::write_text(path, archive);
  const auto session = vx_calib::load_calib_session(path, vx_ik::embedded_fnim_json());
  vx_test::require(session ? session->n_frames() > 0 : !session.error().empty());
}
