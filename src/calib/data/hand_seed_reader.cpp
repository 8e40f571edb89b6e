/*
 * Reads a hand's geometry from TOML into a HandSeed. `read_hand_seed` calls one reader per group
 * of sections, and most of these go through `read_fingers`, which finds the finger tables and
 * hands each to a callback as a NamedTable. Bones and coils are required for each finger; pads,
 * coil corrections and knuckles may be absent. A fault in the text throws with the section's name
 * in the message, and `read_toml` gives the two public parsers their Result.
 */
#include <fmt/core.h>

#include "base/errors.h"
#include "base/text.h"
#include "base/toml_values.h"
#include "calib/data/hand_seed.h"
#include "calib/data/toml_reading.h"
#include "geometry/rotation.h"
#include "ik/model/hand_calibration.h"

namespace vx_calib {
namespace {

using vx::fail;
using vx::kFingerCount;
using vx::kFingerNames;

constexpr double kDefaultPadPalmOffsetMm = 7.0;
constexpr std::string_view kSyntaxError = "TOML parse error: ";

/// A table of the text, with the name that messages give it.
struct NamedTable {
  // A reference into the parsed text: a NamedTable is for use while the root table lives.
  const toml::table& table;
  std::string name;

  bool has_array(std::string_view key) const { return table[key].is_array(); }

  // Tells an absent key from one of the wrong type, so that the two get different messages.
  double number(std::string_view key) const {
    if (!table.contains(key)) fail("missing {}.{}", name, key);
    return number_in(table.get(key), key);
  }

  /// The first three numbers of an array that is known to be there.
  Eigen::Vector3d vec3(std::string_view key) const {
    // The pointer is dereferenced unchecked, so callers ask `has_array` first. Entries after the
    // third are ignored.
    const toml::array& array = *table[key].as_array();
    if (array.size() < 3) fail("{}.{}: need 3 numbers", name, key);
    return {number_in(array.get(0), key), number_in(array.get(1), key), number_in(array.get(2), key)};
  }

  // Takes integers as well as floats, so 7 reads as 7.0. For an array's element the message names
  // the array's key, not the position.
  double number_in(const toml::node* node, std::string_view key) const {
    const auto value = vx::toml_number(node);
    if (!value) fail("expected number in {}.{}", name, key);
    return *value;
  }
};

const toml::table& required_section(const toml::table& root, std::string_view section) {
  if (!root[section].is_table()) fail("missing [{}]", section);
  return *root[section].as_table();
}

enum class OtherEntries { kSkip, kRefuse };

/// Calls `read(finger, table)` for the finger tables of a section, if there is one, and tells which fingers had one.
/// The keys come in ascending order, so "pinky" overrides "little".
template <typename Read>
vx::PerFinger<bool> read_fingers(const toml::table& root, std::string_view section, Read read,
                                 OtherEntries others = OtherEntries::kSkip) {
  // Starts with false for each finger; a caller that needs all five checks the result itself.
  vx::PerFinger<bool> found{};
  // No such table means no fingers, not an error. Readers of a mandatory section call
  // `required_section` beforehand for that reason.
  if (!root[section].is_table()) return found;
  for (const auto& [key, entry] : *root[section].as_table()) {
    // By default, plain values may stand beside the finger tables and are passed over. A table
    // under an unknown finger name is refused in either mode.
    if (!entry.is_table()) {
      if (others == OtherEntries::kRefuse) fail("{}.{} must be a table", section, key.str());
      continue;
    }
    const auto finger = vx::finger_index_from_name(key.str());
    if (!finger) fail("unknown finger {}", key.str());
    // Messages use the name from `kFingerNames`, whichever spelling the key had.
    read(*finger, NamedTable{*entry.as_table(), fmt::format("{}.{}", section, kFingerNames[*finger])});
    found[*finger] = true;
  }
  return found;
}

void read_base(const toml::table& root, HandSeed& seed) {
  const NamedTable base{required_section(root, "base_calibration"), "base_calibration"};
  if (!base.has_array("rot_rpy") || !base.has_array("pos_xyz")) {
    fail("base_calibration needs rot_rpy and pos_xyz arrays");
  }
  seed.base_rotation = vx::euler_deg_to_rotation(base.vec3("rot_rpy"));
  seed.base_position = base.vec3("pos_xyz");
}

vx::PerFinger<bool> read_bone_lengths(const toml::table& root, HandSeed& seed) {
  // Called for its exception alone; the table it returns is not needed here.
  required_section(root, "bone_lengths");
  return read_fingers(root, "bone_lengths", [&](int finger, const NamedTable& bones) {
    seed.bone_lengths[finger] = {bones.number("mcp_to_pip"), bones.number("pip_to_dip"), bones.number("dip_to_tip")};
  });
}

vx::PerFinger<bool> read_coil_geometry(const toml::table& root, HandSeed& seed) {
  required_section(root, "coil_geometry");
  return read_fingers(root, "coil_geometry", [&](int finger, const NamedTable& coil) {
    seed.coil_along_bone_mm[finger] = coil.number("along_bone_mm");
    seed.coil_dorsal_offset_mm[finger] = coil.number("dorsal_offset_mm");
  });
}

/// A pad that is not described lies opposite its coil.
void read_pad_geometry(const toml::table& root, HandSeed& seed) {
  // Copies the coil distances, so the coil geometry must have been read already. The finger tables
  // below then override single fingers: one without a table keeps its coil's distance and a palm
  // offset of 7 mm.
  seed.pad_along_bone_mm = seed.coil_along_bone_mm;
  seed.pad_palm_offset_mm.fill(kDefaultPadPalmOffsetMm);
  read_fingers(root, "pad_geometry", [&](int finger, const NamedTable& pad) {
    seed.pad_along_bone_mm[finger] = pad.number("along_bone_mm");
    seed.pad_palm_offset_mm[finger] = pad.number("palm_offset_mm");
  });
}

// Both sections are optional, and a finger without a table keeps the zero vectors that the seed
// starts with.
void read_coil_corrections(const toml::table& root, HandSeed& seed) {
  read_fingers(root, "coil_offsets", [&](int finger, const NamedTable& offset) {
    if (!offset.has_array("rot_rpy") || !offset.has_array("pos_xyz")) fail("{} needs rot_rpy and pos_xyz", offset.name);
    seed.coil_offset_rpy_deg[finger] = offset.vec3("rot_rpy");
    seed.coil_offset_pos_m[finger] = offset.vec3("pos_xyz");
  });
  read_fingers(root, "coil_tx_bias", [&](int finger, const NamedTable& bias) {
    if (!bias.has_array("pos_xyz")) fail("{} needs pos_xyz", bias.name);
    seed.coil_tx_bias_m[finger] = bias.vec3("pos_xyz");
  });
}

/// All five or none: a knuckle that was left out would lie at the model's origin.
std::optional<FingerVectors> read_knuckles(const toml::table& root) {
  FingerVectors knuckles = zero_vectors();
  const auto read = [&](int finger, const NamedTable& knuckle) {
    if (!knuckle.has_array("xyz_mm")) fail("{} needs xyz_mm (polar is display-only)", knuckle.name);
    const Eigen::Vector3d position_m = knuckle.vec3("xyz_mm") / vx::kMmPerM;
    // TOML floats include nan and inf, so being a number is not enough. The test comes before the
    // clamp, which thus gets finite positions only.
    if (!position_m.allFinite()) fail("{}: non-finite xyz", knuckle.name);
    knuckles[finger] = vx_ik::clamp_knuckle(finger, position_m);
  };
  const vx::PerFinger<bool> found = read_fingers(root, "palm_mcp", read, OtherEntries::kRefuse);
  // No finger found means that the text leaves the knuckles to the hand model. With one to four
  // found, the loop below throws and names the first that is missing.
  if (found == vx::PerFinger<bool>{}) return std::nullopt;
  for (int finger = 0; finger < kFingerCount; ++finger) {
    if (!found[finger]) fail("palm_mcp missing finger {}", kFingerNames[finger]);
  }
  return knuckles;
}

HandSeed read_hand_seed(const toml::table& root) {
  HandSeed seed;
  // An absent `hand`, or one that is not a string, leaves the default "right". " Left " is stored
  // as "left".
  if (const auto hand = root["hand"].value_exact<std::string>()) seed.hand = vx::trim_lower(*hand);
  read_base(root, seed);
  const vx::PerFinger<bool> has_bones = read_bone_lengths(root, seed);
  const vx::PerFinger<bool> has_coil = read_coil_geometry(root, seed);
  // Must follow `read_coil_geometry`, whose distances are the pads' defaults.
  read_pad_geometry(root, seed);
  read_coil_corrections(root, seed);
  // Without this check a finger left out of either section would go on with lengths of zero.
  for (int finger = 0; finger < kFingerCount; ++finger) {
    if (!has_bones[finger] || !has_coil[finger]) fail("seed toml missing finger {}", kFingerNames[finger]);
  }
  seed.palm_mcp_m = read_knuckles(root);
  return seed;
}

}  // namespace

std::string_view embedded_hand_seed_toml(vx::Hand hand) { return vx_ik::default_hand_calibration_toml(hand); }

vx::Result<HandSeed> parse_hand_seed_text(std::string_view text) {
  return read_toml(kSyntaxError, [&] { return read_hand_seed(toml::parse(text)); });
}

vx::Result<HandSeed> parse_hand_seed_file(const std::filesystem::path& path) {
  return read_toml(kSyntaxError, [&] { return read_hand_seed(toml::parse_file(path.native())); });
}

}  // namespace vx_calib
