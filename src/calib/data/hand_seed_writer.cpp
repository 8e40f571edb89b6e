/*
 * Writes a HandSeed as TOML text and puts that text into a file. `write_hand_seed_toml` fixes the
 * layout and the number of decimals, and thereby the precision that survives. `as_written` sends
 * the text back through the parser to get the hand that a reader will see. `write_hand_seed_file`
 * completes the path, refuses frozen seeds, replaces the file through a temporary one and
 * translates the outcome into a message.
 */
#include <fmt/core.h>

#include <algorithm>

#include "base/errors.h"
#include "base/files.h"
#include "calib/data/hand_seed.h"
#include "geometry/rotation.h"
#include "ik/model/hand_calibration.h"

namespace vx_calib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".toml";
constexpr mode_t kOwnerOnly = 0600;

// The nested {3} takes the precision from the fourth argument: with 3 decimals, (1, -0.5, 0) gives
// [1.000, -0.500, 0.000].
std::string array_text(const Eigen::Vector3d& v, int decimals) {
  return fmt::format("[{0:.{3}f}, {1:.{3}f}, {2:.{3}f}]", v.x(), v.y(), v.z(), decimals);
}

/// The section's five tables, each with the lines that `lines(finger)` gives.
template <typename Lines>
std::string finger_tables(std::string_view section, Lines lines) {
  std::string text;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    // The little finger is written as "pinky", a key that the reader accepts as well.
    const std::string_view name = finger == vx::kLittle ? "pinky" : vx::kFingerNames[finger];
    text += fmt::format("[{}.{}]\n{}\n\n", section, name, lines(finger));
  }
  return text;
}

// "out/left" becomes "left.toml" in "out" under the working directory; an absolute path stays as
// it is, since joining replaces the left side. If the working directory cannot be found, the error
// is swallowed and the path stays relative.
fs::path seed_file_target(fs::path path) {
  if (!path.native().ends_with(kSuffix)) path += kSuffix;
  std::error_code stays_relative;
  return fs::current_path(stays_relative) / path;
}

bool is_frozen_seed(std::string target) {
  std::ranges::replace(target, '\\', '/');
  // The slash in front lets a relative path's first name match too. "out/hand_seed_left.toml" is
  // frozen, "out/my_hand_seed_left.toml" is not. Directory names count like file names.
  return ("/" + target).find("/hand_seed_") != std::string::npos;
}

vx::Result<> outcome(const vx::ReplaceResult& written, const fs::path& target) {
  using enum vx::ReplaceResult::Failure;
  switch (written.failure) {
    case kNone:
      return {};
    case kCreate:
      return vx::Failure{"mkstemp failed for " + target.native()};
    case kWrite:
    case kClose:
      return vx::Failure{"write failed for temp " + written.temporary.native()};
    case kSync:
      return vx::Failure{"fsync failed for temp " + written.temporary.native()};
    case kRename:
      break;
  }
  return vx::Failure{"rename failed to " + target.native()};
}

}  // namespace

std::string write_hand_seed_toml(const HandSeed& seed) {
  // These two keys must come before the first table header, or TOML would count them as part of
  // that table.
  std::string text = fmt::format("schema_version = 1\nhand = \"{}\"\n\n", seed.hand);
  text += fmt::format(
      "[base_calibration]\n"
      "rot_rpy = {}  # roll, pitch, yaw (degree)\n"
      "pos_xyz = {}  # x, y, z (meters)\n\n",
      array_text(vx::rotation_to_euler_deg(seed.base_rotation, vx::kCalibrationGimbalLock), 3),
      array_text(seed.base_position, 5));

  // One decimal keeps tenths of a millimetre: 12.34 is written as 12.3 and reads back so.
  text += finger_tables("coil_geometry", [&](int finger) {
    return fmt::format("along_bone_mm = {:.1f}\ndorsal_offset_mm = {:.1f}", seed.coil_along_bone_mm[finger],
                       seed.coil_dorsal_offset_mm[finger]);
  });
  text += finger_tables("pad_geometry", [&](int finger) {
    return fmt::format("along_bone_mm = {:.2f}\npalm_offset_mm = {:.1f}", seed.pad_along_bone_mm[finger],
                       seed.pad_palm_offset_mm[finger]);
  });
  // The offsets that a fit finds are a fraction of a millimetre: they are kept to the micrometre.
  text += finger_tables("coil_offsets", [&](int finger) {
    return fmt::format("rot_rpy = {}\npos_xyz = {}", array_text(seed.coil_offset_rpy_deg[finger], 3),
                       array_text(seed.coil_offset_pos_m[finger], 6));
  });
  // Five decimals of a metre are hundredths of a millimetre: 0.000123 is written as 0.00012.
  text += finger_tables("coil_tx_bias", [&](int finger) {
    return fmt::format("pos_xyz = {}  # mag-frame origin bias (m)", array_text(seed.coil_tx_bias_m[finger], 5));
  });
  text += finger_tables("bone_lengths", [&](int finger) {
    const Eigen::Vector3d& bones = seed.bone_lengths[finger];
    return fmt::format("mcp_to_pip = {:.3f}\npip_to_dip = {:.3f}\ndip_to_tip = {:.3f}", bones[0], bones[1], bones[2]);
  });
  // Without knuckles the section is left out altogether, which reads back as none. Writing zeros
  // instead would read back as real positions.
  if (seed.palm_mcp_m) {
    text += finger_tables("palm_mcp", [&](int finger) {
      // The clamp works in metres, so it comes before the scaling to millimetres.
      return "xyz_mm = " + array_text(vx_ik::clamp_knuckle(finger, (*seed.palm_mcp_m)[finger]) * vx::kMmPerM, 3);
    });
  }
  return text;
}

HandSeed as_written(const HandSeed& seed) {
  vx::Result<HandSeed> read = parse_hand_seed_text(write_hand_seed_toml(seed));
  if (!read) vx::fail("a written hand calibration does not read back: {}", read.error());
  // The move lets the hand be taken out of the Result instead of copied.
  return *std::move(read);
}

vx::Result<> write_hand_seed_file(const fs::path& path, const HandSeed& seed) {
  const fs::path target = seed_file_target(path);
  // Tests the completed target, so the suffix and the working directory's own names are included.
  if (is_frozen_seed(target)) {
    return vx::Failure{
        fmt::format("refusing to overwrite frozen seed {}; write out/*_staged.toml instead", target.native())};
  }
  // The temporary file lies in the target's directory because a rename is atomic only within one
  // file system.
  const vx::ReplaceOptions options{.temporary = target.parent_path() / ".hand_calib_XXXXXX", .permissions = kOwnerOnly};
  return outcome(vx::replace_file(target, vx::bytes_of(write_hand_seed_toml(seed)), options), target);
}

}  // namespace vx_calib
