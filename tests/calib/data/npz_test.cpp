/*
 * Checks the reader and writer of NumPy's .npy members and of the .npz zip archives that hold
 * them. Archives come from the project's own writer or from NumPy, and are then damaged at known
 * byte offsets of the zip and npy formats. Each kind of damage must give its own message.
 * Exhaustive and random damage at the end checks that a parse either fails or yields plausible
 * data, and for archives the right data.
 */
#include "calib/data/npz.h"

#include <gmock/gmock.h>

#include <random>

#include "support/errors.h"
#include "support/python.h"

namespace vx_calib {
namespace {

using testing::ElementsAre;
using vx::Bytes;
using vx_test::error_of;
using vx_test::kNoError;

/// A version 1 member with any header text, and `data_size` bytes of ones.
Bytes member(std::string_view header, size_t data_size = 0) {
  // The magic string is followed by the version and a little-endian 16-bit header length. The high
  // byte is fixed at 0, so the header must stay below 256 characters.
  Bytes bytes = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0, static_cast<uint8_t>(header.size()), 0};
  vx::append(bytes, vx::bytes_of(header));
  bytes.resize(bytes.size() + data_size, 1);
  return bytes;
}

NpyArray array_of(std::string_view descr, size_t count) {
  // Eight bytes an item are enough for the widest type used here; the parser drops what the shape
  // does not need.
  return *parse_npy(serialise_npy(descr, {count}, Bytes(count * 8, 1)));
}

/// Three numbers under the key "a": stored by our writer, or deflated by NumPy.
Bytes stored_archive() {
  NpzWriter writer;
  writer.add_array("a", "|u1", {3}, Bytes{7, 8, 9});
  return std::move(writer).finish();
}

Bytes deflated_archive() {
  const vx_test::TempDir directory;
  EXPECT_TRUE(run_numpy(directory, "np.savez_compressed('a.npz', a=np.uint8([7, 8, 9]))"));
  const std::string content = vx_test::read_text(directory / "a.npz");
  return {content.begin(), content.end()};
}

// The end record of a zip without a comment is its last 22 bytes, and the offset of the central
// directory stands 16 bytes into it, hence 6 from the end.
size_t central_header(const Bytes& archive) { return vx::load_le<uint32_t>(archive, archive.size() - 6); }

// The value's type is kept out of deduction, so the caller must name the width of the field.
// Taking the bytes by value leaves the caller's archive intact for the next case.
template <typename T>
Bytes patched(Bytes bytes, size_t offset, std::type_identity_t<T> value) {
  vx::store_le<T>(bytes, offset, value);
  return bytes;
}

TEST(Npy, ReadsLooseHeaders) {
  const auto spaced = parse_npy(member("{'shape': ( 4 , 5 , ), 'descr' : '=i2'}", 50));
  ASSERT_EQ(error_of(spaced), kNoError);
  EXPECT_THAT(spaced->shape, ElementsAre(4, 5));
  // 4 × 5 items of 2 bytes make 40; the other 10 bytes are dropped.
  EXPECT_EQ(spaced->data.size(), 40U);
  EXPECT_FALSE(spaced->fortran_order);

  // An empty shape is a scalar, which still holds one item.
  EXPECT_EQ(parse_npy(member("'descr':'<f8', 'shape':()", 8))->size(), 1U);
  // Fortran order is accepted here because a single dimension has only one order.
  EXPECT_TRUE(parse_npy(member("'descr':'|u1', 'fortran_order': True, 'shape':(3,)", 3))->fortran_order);
}

TEST(Npy, RefusesMalformedMembers) {
  // Byte 6 is the major version and bytes 8 and 9 are the header length. The two huge shapes guard
  // the size calculation: 4294967296 squared wraps to 0 in 64 bits, and an item size of 0 would
  // make any shape seem to fit.
  const std::pair<Bytes, std::string_view> cases[] = {
      {Bytes(20, 'x'), "not an .npy"},
      {patched<uint8_t>(member(""), 6, 3), "unsupported npy version"},
      {patched<uint8_t>(member(""), 6, 2), "npy header OOB"},  // Too short for a 32-bit length.
      {patched<uint16_t>(member("{}"), 8, 3), "npy header OOB"},
      {member("{}"), "npy missing descr"},
      {member("'descr': '<f8"), "npy bad descr"},
      {member("'descr': '<f8'"), "npy missing shape"},
      {member("'descr': '<f8', 'shape': (3"), "npy bad shape"},
      {member("'descr': '<f8', 'shape': (-1,)"), "npy bad shape"},
      {member("'descr': '<', 'shape': ()"), "npy bad descr len"},
      {member("'descr': 'f8', 'shape': ()"), "npy unsupported descr f8"},
      {member("'descr': '<f0', 'shape': (9999999999,)"), "npy unsupported descr <f0"},
      {member("'descr': '<f-8', 'shape': ()"), "npy unsupported descr <f-8"},
      {member("'descr': '<f8', 'shape': (2,)", 15), "npy data truncated"},
      {member("'descr': '<f8', 'shape': (4294967296, 4294967296)"), "npy data truncated"},
      {member("'descr': '|u1', 'fortran_order': True, 'shape': (2, 3)", 6),
       "npy fortran_order not supported for ndim>1"},
  };
  for (const auto& [bytes, error] : cases) EXPECT_EQ(error_of(parse_npy(bytes)), error);
}

TEST(Npy, CopiesOnlyWhatItNeedNotConvert) {
  EXPECT_EQ(error_of(npy_to_f64(array_of("<i8", 2), "x")), "x: unsupported dtype <i8");
  EXPECT_EQ(error_of(npy_to_f64(array_of(">f8", 2), "x")), "x: unsupported dtype >f8");
  // The right kind of number in the wrong width gets a message of its own.
  EXPECT_EQ(error_of(npy_to_f64(array_of("<f4", 2), "x")), "x: unexpected itemsize 4 want 8");
  EXPECT_EQ(error_of(npy_to_i64(array_of("<f8", 2), "x")), "x: unsupported dtype <f8");
  EXPECT_EQ(error_of(npy_to_i32(array_of(">i4", 2), "x")), "x: unsupported dtype >i4");
  EXPECT_EQ(error_of(npy_to_flags(array_of("<u8", 2), 2, "x")), "x: unsupported dtype <u8");
  EXPECT_EQ(error_of(npy_to_flags(array_of("|u1", 2), 3, "x")), "x: size mismatch");
  for (const char* descr : {"|b1", "<i4", "<f4", "<i8", "<f8"}) {
    NpyArray flags = array_of(descr, 2);
    // Clears the first item alone. The second keeps bytes of 1, which as a float is far below 1,
    // so a conversion to an integer before the comparison with zero would lose it.
    std::fill_n(flags.data.begin(), flags.itemsize, 0);
    EXPECT_THAT(*npy_to_flags(flags, 2, "x"), ElementsAre(false, true)) << descr;
  }
}

TEST(Npz, ReadsWhatOtherToolsWrite) {
  const vx_test::TempDir directory;
  // The comment has the greatest length a zip allows, so the end record lies as far from the end
  // as it can. Version 2 of the npy format has a 32-bit header length, the folder entry must be
  // skipped, and a name without .npy serves as the key unchanged.
  ASSERT_TRUE(run_numpy(directory, R"(
import io, zipfile
member = io.BytesIO()
np.lib.format.write_array(member, np.array([1.5, -2.0]), version=(2, 0))
with zipfile.ZipFile('odd.npz', 'w') as archive:
    archive.comment = b'c' * 65535
    archive.writestr('folder/', '')
    archive.writestr('no_suffix', member.getvalue())
with zipfile.ZipFile('notes.npz', 'w') as archive:
    archive.writestr('notes.txt', 'no array at all')
)"));
  const auto archive = read_npz(directory / "odd.npz");
  ASSERT_EQ(error_of(archive), kNoError);
  EXPECT_EQ(archive->size(), 1U);
  EXPECT_THAT(*npy_to_f64(archive->at("no_suffix"), "x"), ElementsAre(1.5, -2.0));

  // One more byte puts the end record beyond the reach of the longest comment.
  EXPECT_EQ(error_of(parse_npz(vx::bytes_of(vx_test::read_text(directory / "odd.npz") + "c"))), "zip EOCD not found");
  EXPECT_EQ(error_of(read_npz(directory / "notes.npz")), "key notes.txt: not an .npy");
}

TEST(Npz, NamesWhatIsWrongWithADamagedArchive) {
  const Bytes stored = stored_archive();
  const Bytes deflated = deflated_archive();
  const size_t entry = central_header(stored);
  const size_t deflated_size_at = central_header(deflated) + 24;
  const uint32_t deflated_size = vx::load_le<uint32_t>(deflated, deflated_size_at);

  // Offsets in a central header: 10 method, 20 compressed size, 24 uncompressed size, 28 name
  // length, 42 offset of the local header. The byte before the directory is the last of the stored
  // data, so changing it breaks the checksum. The inflated size must match exactly; one more or
  // one less fails.
  const std::pair<Bytes, std::string_view> cases[] = {
      {Bytes(21), "zip too small"},
      {patched<uint32_t>(stored, stored.size() - 6, 0xFFFFFFFF), "bad zip central directory"},
      {patched<uint16_t>(stored, entry + 28, 0xFFFF), "zip name OOB"},
      {patched<uint32_t>(stored, entry + 42, 0xFFFFFFFF), "bad local header: a.npy"},
      {patched<uint32_t>(stored, entry + 20, 1000), "zip data OOB: a.npy"},
      {patched<uint32_t>(stored, entry + 24, 1000), "zip data OOB: a.npy"},
      {patched<uint16_t>(stored, entry + 10, 12), "unsupported zip method 12 for a.npy"},
      {patched<uint8_t>(stored, entry - 1, 0), "zip CRC mismatch: a.npy"},
      {patched<uint32_t>(deflated, deflated_size_at, deflated_size + 1), "inflate failed"},
      {patched<uint32_t>(deflated, deflated_size_at, deflated_size - 1), "inflate failed"},
      {patched<uint32_t>(deflated, deflated_size_at, 0xFFFFFFFF), "zip contents too large: a.npy"},
  };
  for (const auto& [bytes, error] : cases) EXPECT_EQ(error_of(parse_npz(bytes)), error);
}

TEST(Npz, LimitsTheFileAndTheSumOfItsMembers) {
  const vx_test::TempDir directory;
  ASSERT_TRUE(run_numpy(directory, "np.savez_compressed('bomb.npz', a=np.zeros(1000), b=np.zeros(1))"));
  const std::string content = vx_test::read_text(directory / "bomb.npz");
  // The second member claims as much as an archive may hold, which is too much after the first.
  const Bytes bomb = patched<uint32_t>({content.begin(), content.end()}, content.rfind("PK\1\2") + 24, kMaxArchiveSize);
  EXPECT_EQ(error_of(parse_npz(bomb)), "zip contents too large: b.npy");

  std::filesystem::resize_file(directory / "bomb.npz", kMaxArchiveSize + 1);
  EXPECT_EQ(error_of(read_npz(directory / "bomb.npz")), "zip file too large: " + (directory / "bomb.npz").native());
  EXPECT_EQ(error_of(read_npz(directory / "none")), "cannot open: " + (directory / "none").native());
  std::filesystem::create_directory(directory / "folder.npz");
  // Linux lets a directory be opened for reading, so the failure shows one step later than for a
  // missing file.
  EXPECT_EQ(error_of(read_npz(directory / "folder.npz")), "seek failed: " + (directory / "folder.npz").native());
}

TEST(Npz, NoCutOrCorruptionYieldsWrongData) {
  for (const Bytes& intact : {stored_archive(), deflated_archive()}) {
    for (size_t size = 0; size < intact.size(); ++size) {
      EXPECT_FALSE(parse_npz(Bytes(intact.begin(), intact.begin() + size))) << size;
    }
    for (size_t bit = 0; bit < 8 * intact.size(); ++bit) {
      // Flips one bit: bit 10, for example, is mask 4 in byte 1.
      const auto archive = parse_npz(patched<uint8_t>(intact, bit / 8, intact[bit / 8] ^ (1 << bit % 8)));
      if (!archive) continue;
      // A flip in a field that the reader ignores, or in the name, may still parse. The key may
      // then differ, but the numbers may not.
      for (const auto& [key, array] : *archive) EXPECT_THAT(array.data, ElementsAre(7, 8, 9)) << bit;
    }
  }
}

// The checksum keeps most damage from the member's parser, so that one is tried by itself.
TEST(Npy, SurvivesScrambledHeaders) {
  const Bytes intact = serialise_npy("<f8", {2, 3}, Bytes(48));
  // A fixed seed makes a failing trial repeatable.
  std::mt19937 random(1);
  for (int trial = 0; trial < 20000; ++trial) {
    Bytes bytes = intact;
    // Replacements come from the header's own characters, so that many results still look like a
    // header and get deep into the parser.
    for (int i = 0; i < 3; ++i) bytes[random() % 80] = intact[random() % 80];
    // About half of the trials are also cut short, though at least one byte always remains.
    bytes.resize(bytes.size() - random() % 2 * (random() % bytes.size()));
    const auto array = parse_npy(Bytes(bytes));
    // Success must not claim more data than was passed in, and failure must carry a message.
    EXPECT_TRUE(array ? array->data.size() <= bytes.size() : !array.error().empty());
  }
}

}  // namespace
}  // namespace vx_calib
