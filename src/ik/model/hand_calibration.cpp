/*
 * Turns a calibration's TOML text into a `HandCalibration` and fails at the first thing it finds
 * wrong. The text is parsed into a table, from which the hand, the base, the finger sections and
 * the knuckles are read in that order, all into one record. Small readers check numbers, triples
 * and transforms, and a template runs such a reader over the finger tables of a section. Keys
 * written in millimetres are divided down to metres as they are read, so nothing later has to
 * convert them.
 */
#include "ik/model/hand_calibration.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/assets.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/toml_values.h"
#include "geometry/rotation.h"

namespace vx_ik {
namespace {

using Eigen::Vector3d;
using vx::fail;

// The bound on either side: a trim of 20 is taken as 15, one of -40 as -15.
constexpr double kMaxHeadingTrimDeg = 15;

using FingerSet = vx::PerFinger<bool>;

/// One finger's table of a section, such as [bone_lengths.index].
struct FingerTable {
  // Borrowed from the parsed document, so a FingerTable must not outlive it.
  const toml::table& table;
  std::string path;  ///< With the finger's proper name, however the key spells it.
};

int calib_finger_index(std::string_view key) {
  if (const auto finger = vx::finger_index_from_name(key)) return *finger;
  fail("Unknown finger name in calibration: {}", key);
}

// `as_table` gives null for a missing key and for a value of another type alike, so both end in
// the same message.
const toml::table& calib_required_table(const toml::table& root, std::string_view name) {
  if (const toml::table* table = root[name].as_table()) return *table;
  fail("hand calibration missing [{}]", name);
}

// Tells a missing key from a value that is no number; neither falls back to a default.
double calib_required_number(const FingerTable& finger, std::string_view key) {
  const toml::node* node = finger.table.get(key);
  if (node == nullptr) fail("hand calibration missing {}.{}", finger.path, key);
  if (const auto number = vx::toml_number(node)) return *number;
  fail("hand calibration bad number {}.{}", finger.path, key);
}

double number_or_fail(const toml::node* node, std::string_view message) {
  if (const auto number = vx::toml_number(node)) return *number;
  // Passed as an argument and not as the format, so that braces in a message would be printed as
  // they stand.
  fail("{}", message);
}

/// Null unless the node is an array of at least three elements.
const toml::array* as_triple(const toml::node* node) {
  // The node is dereferenced at once, so callers must first make sure that the key exists.
  // Elements after the third are ignored: [1, 2, 3, 4] reads as 1, 2, 3.
  const toml::array* array = node->as_array();
  return array != nullptr && array->size() >= 3 ? array : nullptr;
}

Vector3d vector_or_fail(const toml::array& triple, std::string_view message) {
  return {number_or_fail(triple.get(0), message), number_or_fail(triple.get(1), message),
          number_or_fail(triple.get(2), message)};
}

constexpr std::string_view kNoNumberInTransform = "expected number in SE3 table";

// Still in degrees and not yet a rotation, so that `read_base` can add its trim to the pitch
// before converting.
struct WrittenTransform {
  Vector3d rpy_deg;
  Vector3d xyz;
};

WrittenTransform read_transform(const toml::table& table, std::string_view path) {
  if (!table.contains("rot_rpy") || !table.contains("pos_xyz")) {
    fail("hand calibration missing rot_rpy/pos_xyz in {}", path);
  }
  const toml::array* rpy = as_triple(table.get("rot_rpy"));
  const toml::array* xyz = as_triple(table.get("pos_xyz"));
  if (rpy == nullptr || xyz == nullptr) fail("hand calibration bad rot_rpy/pos_xyz in {}", path);
  return {vector_or_fail(*rpy, kNoNumberInTransform), vector_or_fail(*xyz, kNoNumberInTransform)};
}

vx::RigidTransform se3_from_rpy_deg_xyz(const Vector3d& rpy_deg, const Vector3d& xyz) {
  return {vx::euler_deg_to_rotation(rpy_deg), xyz};
}

// An absent key means no particular hand, but a present one must be a string that names a hand. It
// is lowered first, so its case does not matter.
std::optional<vx::Hand> read_hand(const toml::table& root) {
  if (!root.contains("hand")) return std::nullopt;
  const auto* name = root["hand"].as_string();
  if (name == nullptr) fail("hand calibration hand= must be a string");
  if (const auto hand = vx::hand_from_name(vx::to_lower(name->get()))) return hand;
  fail("hand calibration hand= must be left|right");
}

void read_base(const toml::table& root, HandCalibration& calibration) {
  const toml::table& table = calib_required_table(root, "base_calibration");
  const auto [rpy_deg, xyz] = read_transform(table, "base_calibration");
  if (const toml::node* node = table.get("heading_trim_deg")) {
    const double trim = number_or_fail(node, kNoNumberInTransform);
    // A NaN would pass through the clamp, since every comparison with it is false, and an infinity
    // would become a full 15 degrees. Both count as no trim.
    calibration.heading_trim_deg = std::isfinite(trim) ? std::clamp(trim, -kMaxHeadingTrimDeg, kMaxHeadingTrimDeg) : 0;
  }
  // With rot_rpy = [10, 20, 30] and a trim of 5, this keeps (10, 20, 30), while the pose below is
  // built from (10, 25, 30).
  calibration.base_rot_rpy_deg = rpy_deg;
  // The back of the hand is +y, so a change of heading is a pitch.
  calibration.base_calibration = se3_from_rpy_deg_xyz(rpy_deg + Vector3d(0, calibration.heading_trim_deg, 0), xyz);
}

// The order of the three is relied on elsewhere: the last bone's length is read back as element 2.
// No range is checked here; `HandModel` turns down lengths that are out of reach.
Vector3d read_bone_lengths(const FingerTable& finger) {
  Vector3d lengths_mm;
  lengths_mm[0] = calib_required_number(finger, "mcp_to_pip");
  lengths_mm[1] = calib_required_number(finger, "pip_to_dip");
  lengths_mm[2] = calib_required_number(finger, "dip_to_tip");
  return lengths_mm / vx::kMmPerM;
}

// pos_xyz goes in undivided: unlike the keys that end in _mm, it is already in metres.
vx::RigidTransform read_coil_offset(const FingerTable& finger) {
  const auto [rpy_deg, xyz] = read_transform(finger.table, finger.path);
  return se3_from_rpy_deg_xyz(rpy_deg, xyz);
}

// Takes the position alone; a rot_rpy in the same table is not read.
Vector3d read_tx_bias(const FingerTable& finger) {
  const toml::array* xyz = finger.table["pos_xyz"].as_array();
  if (xyz == nullptr) fail("{} needs pos_xyz array", finger.path);
  if (xyz->size() < 3) fail("{} pos_xyz needs 3 numbers", finger.path);
  return vector_or_fail(*xyz, "coil_tx_bias pos_xyz expected number");
}

BoneMount read_mount(const FingerTable& finger, std::string_view offset_key) {
  return {calib_required_number(finger, "along_bone_mm") / vx::kMmPerM,
          calib_required_number(finger, offset_key) / vx::kMmPerM};
}

BoneMount read_coil_geometry(const FingerTable& finger) { return read_mount(finger, "dorsal_offset_mm"); }

BoneMount read_pad_geometry(const FingerTable& finger) { return read_mount(finger, "palm_offset_mm"); }

/// Reads every finger table of a section, in key order, into `field` and returns which fingers had one.
template <typename Value>
FingerSet read_section(const toml::table& root, std::string_view name, Value (*read)(const FingerTable&),
                       Value FingerCalibration::*field, HandCalibration& calibration) {
  FingerSet given{};
  for (const auto& [key, node] : calib_required_table(root, name)) {
    // Plain values beside the finger tables are skipped before their key is looked at, so only a
    // table needs the name of a finger.
    if (!node.is_table()) continue;
    const int finger = calib_finger_index(key.str());
    // Should two keys name the same finger, the later one in key order overwrites the earlier.
    calibration.fingers[finger].*field = read({*node.as_table(), fmt::format("{}.{}", name, vx::kFingerNames[finger])});
    given[finger] = true;
  }
  return given;
}

void read_fingers(const toml::table& root, HandCalibration& calibration) {
  using Finger = FingerCalibration;
  const FingerSet bones = read_section(root, "bone_lengths", read_bone_lengths, &Finger::bone_lengths, calibration);
  const FingerSet offsets = read_section(root, "coil_offsets", read_coil_offset, &Finger::coil_offset, calibration);
  // Optional as a whole and finger by finger: whatever is absent keeps a bias of zero, so the
  // returned set is not needed. Anything but a table counts as absent.
  if (root["coil_tx_bias"].is_table()) {
    read_section(root, "coil_tx_bias", read_tx_bias, &Finger::coil_tx_bias, calibration);
  }
  const FingerSet coils = read_section(root, "coil_geometry", read_coil_geometry, &Finger::coil_geometry, calibration);
  const FingerSet pads = read_section(root, "pad_geometry", read_pad_geometry, &Finger::pad_geometry, calibration);

  // Runs after all sections are read, so a malformed entry is reported before a missing one. The
  // lowest finger number comes first: if finger 0 lacks its pad and finger 1 its bones, the
  // message names the pad of finger 0.
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const auto require = [&](const FingerSet& given, std::string_view section) {
      if (!given[finger]) fail("hand calibration missing [{}.{}]", section, vx::kFingerNames[finger]);
    };
    require(bones, "bone_lengths");
    require(coils, "coil_geometry");
    require(pads, "pad_geometry");
    require(offsets, "coil_offsets");
  }
}

Vector3d read_knuckle(const toml::table& table, std::string_view finger) {
  if (!table.contains("xyz_mm")) fail("palm_mcp.{} needs xyz_mm (polar is display-only)", finger);
  const toml::array* xyz = as_triple(table.get("xyz_mm"));
  if (xyz == nullptr) fail("palm_mcp.{} bad xyz_mm", finger);
  Vector3d position_mm;
  // From the last axis to the first, so of several bad entries the one with the highest index is
  // named: ["a", 0, "b"] fails at xyz_mm[2].
  for (const int axis : {2, 1, 0}) {
    const std::string message = fmt::format("expected number in palm_mcp.{}.xyz_mm[{}]", finger, axis);
    position_mm[axis] = number_or_fail(xyz->get(axis), message);
  }
  // TOML has literals for nan and inf, and the clamp that follows would let a NaN through.
  if (!position_mm.allFinite()) fail("palm_mcp.{}: non-finite xyz", finger);
  return position_mm / vx::kMmPerM;
}

// Without this section, or for a finger not listed in it, `palm_mcp` stays empty. Unlike
// `read_section`, this turns down an entry that is not a table.
void read_palm_mcp(const toml::table& root, HandCalibration& calibration) {
  const toml::table* section = root["palm_mcp"].as_table();
  if (section == nullptr) return;
  for (const auto& [key, node] : *section) {
    if (!node.is_table()) fail("palm_mcp.{} must be a table", key.str());
    const int finger = calib_finger_index(key.str());
    const Vector3d knuckle = read_knuckle(*node.as_table(), vx::kFingerNames[finger]);
    calibration.fingers[finger].palm_mcp = clamp_knuckle(finger, knuckle);
  }
}

HandCalibration read_hand_calibration(const toml::table& root) {
  HandCalibration calibration;
  calibration.hand = read_hand(root);
  read_base(root, calibration);
  read_fingers(root, calibration);
  read_palm_mcp(root, calibration);
  return calibration;
}

}  // namespace

// Only errors of syntax are reworded here; those of the readers pass through as they are. The
// parsed table dies with this call, which is fine because the record keeps no reference into it.
HandCalibration parse_hand_calibration(std::string_view text) {
  try {
    return read_hand_calibration(toml::parse(text));
  } catch (const toml::parse_error& error) {
    fail("hand calibration TOML parse error: {}", error.description());
  }
}

std::string_view default_hand_calibration_toml(vx::Hand hand) {
  return vx::builtin_asset(fmt::format("hand_seed_{}.toml", vx::hand_name(hand)));
}

Vector3d clamp_knuckle(int finger, const Vector3d& position_m) {
  if (finger == vx::kThumb) return position_m;
  // Only y is limited: a knuckle at y = 0.005 m moves to 0.003 m, with x and z unchanged.
  return {position_m.x(), std::clamp(position_m.y(), -kMaxKnuckleHeightM, kMaxKnuckleHeightM), position_m.z()};
}

}  // namespace vx_ik
