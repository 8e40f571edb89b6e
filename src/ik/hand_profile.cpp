/*
 * Packs a calibration text into a signed binary profile and unpacks it again, in memory and on
 * disk. Writing serialises the text, checks the size and replaces the file in a checked folder;
 * reading loads it under the same size limit and hands out the text only after magic, length and
 * digest have matched. The overloads that take a path open the folder and pass on to those that
 * take a folder already held.
 */
#include "ik/hand_profile.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "base/errors.h"

namespace vx_ik {
namespace {

constexpr std::string_view kMagic = "VXP1";
constexpr size_t kHeaderSize = kMagic.size() + sizeof(uint32_t);
constexpr size_t kDigestSize = std::tuple_size_v<Digest>;
constexpr size_t kMaxProfileSize = 1 << 20;  // A real one has about 3 kB.

using Key = std::array<uint8_t, 32>;

// Used both to mask at compile time and to unmask at run time. XOR with the same byte twice
// restores the value, so both sides must keep sharing this function.
constexpr uint8_t key_mask(size_t index) { return static_cast<uint8_t>(0x5B + 0x9D * index); }

consteval Key masked_key(std::string_view hex) {
  // Takes either case, as `| 0x20` turns 'A' into 'a'. Two digits make a byte: "4F" gives 16·4 +
  // 15 = 79.
  const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = (16 * digit(hex[2 * i]) + digit(hex[2 * i + 1])) ^ key_mask(i);
  return key;
}

/// Put together at run time, so that the key does not stand in the library's file as it is.
Key profile_key() {
  static constexpr Key kMasked = masked_key(VX_PROFILE_KEY);
  const volatile uint8_t* masked = kMasked.data();  // Or the compiler would do the unmasking.
  Key key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = masked[i] ^ key_mask(i);
  return key;
}

}  // namespace

Digest sha256(vx::ByteView bytes) {
  Digest digest;
  if (SHA256(bytes.data(), bytes.size(), digest.data()) == nullptr) vx::fail("libcrypto: SHA-256 failed");
  return digest;
}

Digest hmac_sha256(vx::ByteView bytes) {
  const Key key = profile_key();
  Digest digest;
  if (HMAC(EVP_sha256(), key.data(), key.size(), bytes.data(), bytes.size(), digest.data(), nullptr) == nullptr) {
    vx::fail("libcrypto: HMAC-SHA-256 failed");
  }
  return digest;
}

vx::Result<vx::Bytes> serialize_hand_profile(std::string_view calibration_toml) {
  if (calibration_toml.empty()) return vx::Failure{"empty calibration"};
  vx::Bytes profile;
  vx::append(profile, vx::bytes_of(kMagic));
  vx::append_le<uint32_t>(profile, calibration_toml.size());
  vx::append(profile, vx::bytes_of(calibration_toml));
  // The digest is computed before it is appended, so it covers the magic, the length and the text,
  // but not itself.
  vx::append(profile, hmac_sha256(profile));
  return profile;
}

vx::Result<std::string> parse_hand_profile(vx::ByteView profile) {
  // At least 4 + 4 + 32 = 40 bytes, so that loading the length and taking the last 32 bytes below
  // stay inside the buffer.
  if (profile.size() < kHeaderSize + kDigestSize) return vx::Failure{"profile too small"};
  if (!vx::text_of(profile).starts_with(kMagic)) return vx::Failure{"not a hand profile"};
  // Held in 64 bits so that a length near 2³² cannot wrap the sum below, even where size_t has 32
  // bits.
  const uint64_t text_size = vx::load_le<uint32_t>(profile, kMagic.size());
  // An exact match: 3000 bytes of text need a profile of 3040, and extra bytes at the end are
  // refused just as missing ones are.
  if (kHeaderSize + text_size + kDigestSize != profile.size()) return vx::Failure{"profile size mismatch"};

  const Digest expected = hmac_sha256(profile.first(kHeaderSize + text_size));
  // Takes the same time wherever the first difference lies, so timing does not tell how much of a
  // digest was right.
  if (CRYPTO_memcmp(expected.data(), profile.last(kDigestSize).data(), kDigestSize) != 0) {
    return vx::Failure{"profile checksum failed"};
  }
  return std::string(vx::text_of(profile.subspan(kHeaderSize, text_size)));
}

vx::Result<vx::CheckedFolder> open_profile_folder(const std::filesystem::path& path) {
  // A bare file name has no parent path and means the current folder.
  return vx::CheckedFolder::open(path.has_parent_path() ? path.parent_path() : ".");
}

vx::Result<> can_write_hand_profile(const std::filesystem::path& path) {
  const vx::Result<vx::CheckedFolder> folder = open_profile_folder(path);
  // A missing folder is a failure here, although the path overload of `write_hand_profile_file`
  // would make it.
  if (!folder) return folder.failure();
  return folder->can_create_files();
}

vx::Result<> write_hand_profile_file(const vx::CheckedFolder& folder, const std::string& name,
                                     std::string_view calibration_toml) {
  const vx::Result<vx::Bytes> profile = serialize_hand_profile(calibration_toml);
  if (!profile) return profile.failure();
  // The limit is on the whole profile, so the longest text has 1048576 − 40 = 1048536 bytes.
  // Checked before the replacement, so that the old file stays.
  if (profile->size() > kMaxProfileSize) return vx::Failure{"cannot write profile: too large to be read back"};
  // Whatever the umask: a profile that others could write would be refused.
  const vx::ReplaceResult written = folder.replace(name, *profile, 0644);
  if (!written) return vx::Failure{"cannot write profile: " + vx::failure_text(written), written.error_number};
  return {};
}

vx::Result<> write_hand_profile_file(const std::filesystem::path& path, std::string_view calibration_toml) {
  // `serialize_hand_profile` checks this too, but only after the folders would have been made.
  if (calibration_toml.empty()) return vx::Failure{"empty calibration"};
  const vx::Result<vx::CheckedFolder> folder =
      vx::CheckedFolder::open(path.has_parent_path() ? path.parent_path() : ".", /*create=*/true);
  if (!folder) return vx::Failure{"cannot write profile: " + folder.error(), folder.failure().error_number};
  return write_hand_profile_file(*folder, path.filename(), calibration_toml);
}

vx::Result<std::string> read_hand_profile(const vx::CheckedFolder& folder, const std::string& name) {
  const vx::Result<std::string> profile = folder.read(name, kMaxProfileSize);
  if (!profile) return vx::Failure{"cannot read profile: " + profile.error(), profile.failure().error_number};
  // A file that was read but does not parse fails with the parser's own text, without the prefix
  // "cannot read profile".
  return parse_hand_profile(vx::bytes_of(*profile));
}

vx::Result<std::string> read_hand_profile(const std::filesystem::path& path) {
  const vx::Result<vx::CheckedFolder> folder = open_profile_folder(path);
  if (!folder) return vx::Failure{"cannot read profile: " + folder.error(), folder.failure().error_number};
  return read_hand_profile(*folder, path.filename());
}

}  // namespace vx_ik
