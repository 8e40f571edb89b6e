/*
 * Pins down the hand profile's bytes, and the conditions under which its file is written and read.
 * The format tests rebuild the keyed digest independently and flip each bit of a good profile. The
 * file tests work in temporary directories and compare whole error messages, so a change of
 * wording fails here too.
 */
#include "ik/hand_profile.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "support/files.h"

namespace vx_ik {
namespace {

using namespace std::string_view_literals;
using testing::ElementsAre;

std::string hex(vx::ByteView bytes) { return fmt::format("{:02x}", fmt::join(bytes, "")); }

// HMAC from its definition, with the key as the build was given it.
TEST(HandProfile, IsTheTextBetweenAHeaderAndAKeyedDigest) {
  // The keyed digest below is built on this hash, so the hash is first held to a known digest.
  EXPECT_EQ(hex(sha256(vx::bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // One HMAC pass: a 64-byte block of the pad, with the 32 key bytes XORed into its first half,
  // goes before the message. The key is written as hex, two digits to a byte.
  const auto keyed_hash = [](uint8_t pad, vx::ByteView message) {
    vx::Bytes block(64, pad);
    for (size_t i = 0; i < 32; ++i) block[i] ^= std::stoi(std::string(VX_PROFILE_KEY).substr(2 * i, 2), nullptr, 16);
    vx::append(block, message);
    return sha256(block);
  };
  // The header is four magic bytes and the text's length, 3, as a little-endian 32-bit number. The
  // sv suffix keeps the zero bytes, at which a plain C string would end.
  const vx::ByteView body = vx::bytes_of("VXP1\x03\0\0\0a=1"sv);
  EXPECT_EQ(hex(*serialize_hand_profile("a=1")), hex(body) + hex(keyed_hash(0x5c, keyed_hash(0x36, body))));
}

TEST(HandProfile, AnyChangeIsRefused) {
  const vx::Bytes good = *serialize_hand_profile("a=1");
  // The profile has 4 + 4 + 3 + 32 = 43 bytes. Bits 0 to 31 are the magic, 32 to 63 the length,
  // and the rest the text and digest, so the expected message also shows which check comes first.
  for (size_t bit = 0; bit < 8 * good.size(); ++bit) {
    vx::Bytes bad = good;
    bad[bit / 8] ^= 1 << bit % 8;
    EXPECT_EQ(parse_hand_profile(bad).error(), bit < 32   ? "not a hand profile"
                                               : bit < 64 ? "profile size mismatch"
                                                          : "profile checksum failed");
  }
  // 40 bytes is a header and a digest with no text, the smallest size let through to the length
  // check; 39 falls short of it.
  EXPECT_EQ(parse_hand_profile(std::span(good).first(40)).error(), "profile size mismatch");
  EXPECT_EQ(parse_hand_profile(std::span(good).first(39)).error(), "profile too small");
}

TEST(HandProfile, ComesBackFromItsFileByteForByte) {
  const vx_test::TempDir directory;
  const auto path = directory / "profiles/left/hand.bin";
  // Empty text is refused before the missing parent directories are created.
  EXPECT_EQ(write_hand_profile_file(path, "").error(), "empty calibration");
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));

  for (const std::string_view text : {"first"sv, "# 左手\r\n\0"sv}) {
    ASSERT_TRUE(write_hand_profile_file(path, text));
    EXPECT_EQ(*read_hand_profile(path), text);
  }
  // No temporary file may stay behind, even after the second write replaced the first.
  EXPECT_THAT(vx_test::files_below(directory.path()), ElementsAre("profiles/left/hand.bin"));
}

TEST(HandProfile, AFullDiskLeavesTheOldProfile) {
  const vx_test::TempDir directory;
  ASSERT_TRUE(write_hand_profile_file(directory / "hand.bin", "old"));
  {
    const vx_test::FullDisk full(100);
    // The name in the message has six hex digits after hand.bin, so the write that failed went to
    // a neighbouring file and the old profile was not the one cut short.
    EXPECT_THAT(
        write_hand_profile_file(directory / "hand.bin", std::string(200, 'x')).error(),
        testing::MatchesRegex("cannot write profile: cannot write .*/hand\\.bin\\.[0-9a-f]{6}: File too large"));
  }
  EXPECT_EQ(*read_hand_profile(directory / "hand.bin"), "old");
  EXPECT_THAT(vx_test::files_below(directory.path()), ElementsAre("hand.bin"));
}

TEST(HandProfile, ReadsOnlyARegularFileOfSaneSizeAndSaysWhy) {
  const vx_test::TempDir directory;
  // Opening a pipe with no writer normally blocks, so a reader that opened it that way would hang
  // here instead of failing.
  ASSERT_EQ(mkfifo((directory / "pipe").c_str(), 0600), 0);
  vx_test::write_text(directory / "huge", "");
  EXPECT_EQ(read_hand_profile(directory / "huge").error(), "profile too small");
  std::filesystem::resize_file(directory / "huge", 100 << 20);
  const std::pair<const char*, const char*> cases[] = {
      {"missing", "No such file or directory"}, {".", "a directory"},
      {"pipe", "not a regular file"},           {"huge", "larger than 1048576 bytes"},
      {"/dev/zero", "not a regular file"},
  };
  for (const auto& [name, reason] : cases) {
    // Joining an absolute path replaces the directory, so /dev/zero stays the real device.
    const std::filesystem::path path = directory / name;
    EXPECT_EQ(read_hand_profile(path).error(), fmt::format("cannot read profile: {}: {}", path.native(), reason))
        << name;
  }
  // The target is itself too large, so the message about a link shows that the link was noticed
  // before its target's size.
  std::filesystem::create_symlink(directory / "huge", directory / "link");
  EXPECT_EQ(read_hand_profile(directory / "link").error(),
            fmt::format("cannot read profile: {}: a link", (directory / "link").native()));
  EXPECT_EQ(read_hand_profile(directory / "huge/hand.bin").failure().error_number, ENOTDIR);
}

TEST(HandProfile, IsReadOnlyWhenNoOneElseCouldHaveWrittenIt) {
  const vx_test::TempDir directory;
  const auto path = directory / "hand.bin";
  // This umask alone would leave a file made with mode 0666 at 0664, so the 0644 below must come
  // from the writer. The umask belongs to the whole process, so it is put back before an assertion
  // can leave the test.
  const mode_t umask_before = ::umask(002);  // As on systems with a group for each user.
  const bool written = static_cast<bool>(write_hand_profile_file(path, "mine"));
  ::umask(umask_before);
  ASSERT_TRUE(written);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u) << "one that others may write would be refused the next time";

  ASSERT_EQ(::chmod(path.c_str(), 0620), 0);
  EXPECT_EQ(read_hand_profile(path).error(), fmt::format("cannot read profile: {}: writable by others (mode 0620): "
                                                         "chmod go-w {}",
                                                         path.native(), path.native()));
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_THAT(read_hand_profile(path).error(), testing::HasSubstr("writable by others (mode 0666)"));

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  constexpr uid_t kStranger = 54321;
  // The mode is acceptable again, which leaves the owner as the only ground for refusal.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chown(path.c_str(), kStranger, -1), 0);
  EXPECT_EQ(read_hand_profile(path).error(), "cannot read profile: " + path.native() +
                                                 ": owned by user 54321, not by this user (0) or root: use one of "
                                                 "your own");
}

}  // namespace
}  // namespace vx_ik
