// The file in which a wearer's hand calibration is kept between runs:
//   "VXP1" | u32 N, little-endian | N bytes of TOML | HMAC-SHA-256 of all that came before
// The digest lets the tracker start only from a text that this library wrote and that arrived intact. Its key is the
// build setting VX_PROFILE_KEY.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/checked_folder.h"
#include "base/result.h"

namespace vx_ik {

using Digest = std::array<uint8_t, 32>;

/// Both throw when libcrypto itself fails, as it does when the host has configured it without SHA-256.
Digest sha256(vx::ByteView bytes);

/// Under the profile key.
Digest hmac_sha256(vx::ByteView bytes);

vx::Result<vx::Bytes> serialize_hand_profile(std::string_view calibration_toml);

/// The calibration text inside.
vx::Result<std::string> parse_hand_profile(vx::ByteView profile);

/// The folder of the profile at `path`, reached by a checked walk and held. It is not made: a missing one fails with
/// ENOENT, or ENOTDIR when a file stands in the way.
vx::Result<vx::CheckedFolder> open_profile_folder(const std::filesystem::path& path);

/// Whether a profile can be written at `path`: its folder is there, passes the walk, and this user may make a file
/// in it. The failure gives the system's reason.
vx::Result<> can_write_hand_profile(const std::filesystem::path& path);

/// Replaces the profile `name` in the folder through a unique temporary name. After a failure a profile that was there
/// is untouched, and after "cannot write profile" the failure says why.
vx::Result<> write_hand_profile_file(const vx::CheckedFolder& folder, const std::string& name,
                                     std::string_view calibration_toml);

/// The same at a path, whose missing folders are made.
vx::Result<> write_hand_profile_file(const std::filesystem::path& path, std::string_view calibration_toml);

/// Only from a regular file, not a link, that belongs to the current user or root, that no one else may write, and
/// that is reached through folders that no one else controls: anyone who can change the file chooses the hand that is
/// tracked, since the key is no secret from the library's users. After "cannot read profile" the failure says why.
vx::Result<std::string> read_hand_profile(const vx::CheckedFolder& folder, const std::string& name);
vx::Result<std::string> read_hand_profile(const std::filesystem::path& path);

}  // namespace vx_ik
