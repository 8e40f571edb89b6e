/*
 * Checks how calibration text becomes a HandCalibration: its units, the heading trim, which
 * departures are tolerated and which message each fault gives. The tests start from the built-in
 * default and swap one piece of its text, so a failure points at that piece. Changing the
 * default's wording or numbers can therefore break tests that look for them.
 */
#include "ik/model/hand_calibration.h"

#include <fmt/core.h>

#include "geometry/rotation.h"
#include "support/hand_model.h"
#include "support/numeric.h"

namespace vx_ik {
namespace {

using Eigen::Vector3d;
using vx_test::near;

// The search text has to match the default character for character, down to trailing zeros such as
// those in 2.000.
std::string left_with(std::string_view from, std::string_view to) {
  return vx_test::replaced(default_hand_calibration_toml(vx::Hand::kLeft), from, to);
}

TEST(HandCalibration, ReadsTheDefaultsInMetres) {
  EXPECT_EQ(vx_test::default_calibration(vx::Hand::kRight).hand, vx::Hand::kRight);
  const HandCalibration left = vx_test::default_calibration(vx::Hand::kLeft);
  EXPECT_EQ(left.hand, vx::Hand::kLeft);
  EXPECT_EQ(left.base_calibration.translation, Vector3d(0.00407, 0.03102, 0.07));
  // Bone lengths are written in millimetres, so 24.852 becomes 0.024852. The default file calls
  // this finger pinky, which is read as the little finger.
  EXPECT_TRUE(near(left.fingers[vx::kLittle].bone_lengths, Vector3d(0.034577, 0.024852, 0.023611), 1e-15));
  EXPECT_TRUE(near(*left.fingers[vx::kThumb].palm_mcp, Vector3d(0.025225, -0.004, 0.008), 1e-15));
  const FingerCalibration& index = left.fingers[vx::kIndex];
  // The transmitter bias is already in metres in the text and is taken over unscaled.
  EXPECT_EQ(index.coil_tx_bias, Vector3d(-0.00158, -0.00403, 0));
  EXPECT_TRUE(near(vx::rotation_to_euler_deg(index.coil_offset.rotation), Vector3d(25.773, -9.278, -12.116), 1e-9));
}

TEST(HandCalibration, TheClampedTrimTurnsOnlyTheBase) {
  // The trim is held to 15 degrees either way, so 20 gives 15 and -40 gives -15. A value that is
  // not finite counts as no trim, not as the limit.
  const std::pair<std::string_view, double> cases[] = {{"2.5", 2.5}, {"20", 15}, {"-40", -15}, {"inf", 0}, {"nan", 0}};
  const HandCalibration plain = vx_test::default_calibration(vx::Hand::kLeft);
  for (const auto& [written, trim] : cases) {
    const HandCalibration trimmed = parse_hand_calibration(
        left_with("[base_calibration]", fmt::format("[base_calibration]\nheading_trim_deg = {}", written)));
    EXPECT_EQ(trimmed.heading_trim_deg, trim);
    // The angles stay as written and the trim enters only the composed rotation, in the second
    // angle: with 20 written, -7.850 + 15 = 7.150.
    EXPECT_EQ(trimmed.base_rot_rpy_deg, Vector3d(9.583, -7.850, -8.178));
    EXPECT_TRUE(near(vx::rotation_to_euler_deg(trimmed.base_calibration.rotation),
                     Vector3d(9.583, -7.850 + trim, -8.178), 1e-9));
    EXPECT_EQ(trimmed.fingers[vx::kIndex].coil_offset.rotation, plain.fingers[vx::kIndex].coil_offset.rotation);
  }
}

TEST(HandCalibration, ToleratesWhatItMay) {
  const auto read = [](std::string_view from, std::string_view to) {
    return parse_hand_calibration(left_with(from, to));
  };
  EXPECT_EQ(read("\"left\"", "\"RIGHT\"").hand, vx::Hand::kRight);
  // A missing hand is left open for the caller to deal with, whereas one that is present but
  // unreadable is an error.
  EXPECT_EQ(read("hand = \"left\"", "").hand, std::nullopt);
  // Entries after the third are ignored whatever their type, and a whole number will do for a
  // decimal.
  EXPECT_EQ(read("-8.178]", "-8, 'more']").base_rot_rpy_deg.z(), -8);
  // The 5 mm is not kept as written: it comes back as 3 mm.
  EXPECT_EQ(read("[35.873, 2.000,", "[35.873, 5,").fingers[vx::kIndex].palm_mcp->y(), 0.003);
  // Both of these tables are optional, but their absence reads differently: no palm position at
  // all, against a bias of zero.
  EXPECT_EQ(read("[palm_mcp.ring]", "[unused]").fingers[vx::kRing].palm_mcp, std::nullopt);
  EXPECT_TRUE(read("[coil_tx_bias.ring]", "[unused]").fingers[vx::kRing].coil_tx_bias.isZero());

  // Of two tables for one finger the later in key order holds, and an entry that is no table is passed over.
  const HandCalibration twice = read("[bone_lengths.thumb]", R"([bone_lengths]
      note = 1
      " Pinky" = {mcp_to_pip = 1, pip_to_dip = 1, dip_to_tip = 1}
      little = {mcp_to_pip = 2, pip_to_dip = 2, dip_to_tip = 2}
      [bone_lengths.thumb])");
  // Three tables name this finger. In key order the space in " Pinky" comes first, then little,
  // then the default's own pinky, whose 34.577 mm therefore holds. Blanks and capitals in a
  // finger's name are accepted, unlike the blank in " left" for the hand below.
  EXPECT_DOUBLE_EQ(twice.fingers[vx::kLittle].bone_lengths[0], 0.034577);
}

TEST(HandCalibration, NamesTheFirstFault) {
  struct Case {
    std::string_view from, to, message;
  };
  // Each row makes one replacement in the default and gives the full message. A renamed finger
  // table is reported as an unknown name, not as a missing thumb, and a stray number under
  // palm_mcp is an error although one under bone_lengths is passed over.
  const Case cases[] = {
      {"\"left\"", "1", "hand calibration hand= must be a string"},
      {"\"left\"", "\" left\"", "hand calibration hand= must be left|right"},
      {"[base_calibration]", "[other]", "hand calibration missing [base_calibration]"},
      {"pos_xyz", "other", "hand calibration missing rot_rpy/pos_xyz in base_calibration"},
      {"9.583, ", "", "hand calibration bad rot_rpy/pos_xyz in base_calibration"},
      {"9.583", "'a'", "expected number in SE3 table"},
      {"[base_calibration]", "[base_calibration]\nheading_trim_deg = 'a'", "expected number in SE3 table"},
      {"bone_lengths.thumb", "bone_lengths.Thumb2", "Unknown finger name in calibration: Thumb2"},
      {"pip_to_dip = 24.852", "", "hand calibration missing bone_lengths.little.pip_to_dip"},
      {"39.622", "'a'", "hand calibration bad number bone_lengths.index.mcp_to_pip"},
      {"25.773, ", "", "hand calibration bad rot_rpy/pos_xyz in coil_offsets.index"},
      {"[-0.00158, -0.00403, 0.00000]", "1", "coil_tx_bias.index needs pos_xyz array"},
      {"-0.00158, ", "", "coil_tx_bias.index pos_xyz needs 3 numbers"},
      {"-0.00158", "true", "coil_tx_bias pos_xyz expected number"},
      {"palm_offset_mm", "other", "hand calibration missing pad_geometry.thumb.palm_offset_mm"},
      {"[bone_lengths.pinky]", "[other]", "hand calibration missing [bone_lengths.little]"},
      {"[coil_geometry.index]", "[other]", "hand calibration missing [coil_geometry.index]"},
      {"[pad_geometry.ring]", "[other]", "hand calibration missing [pad_geometry.ring]"},
      {"[coil_offsets.thumb]", "[other]", "hand calibration missing [coil_offsets.thumb]"},
      {"[palm_mcp.thumb]", "[palm_mcp]\nA = 1", "palm_mcp.A must be a table"},
      {"xyz_mm = [25", "other = [25", "palm_mcp.thumb needs xyz_mm (polar is display-only)"},
      {"25.225, ", "", "palm_mcp.thumb bad xyz_mm"},
      {"25.225, -4.000", "'a', 'b'", "expected number in palm_mcp.thumb.xyz_mm[1]"},
      {"35.873, 2.000", "35.873, inf", "palm_mcp.index: non-finite xyz"},
  };
  for (const auto& [from, to, message] : cases) {
    // Structured bindings cannot be captured by name before C++20, so the capture gives each a
    // reference of its own.
    EXPECT_EQ(vx_test::error_of([&from = from, &to = to] { parse_hand_calibration(left_with(from, to)); }), message);
  }
  // Only the prefix is compared, since what follows is the TOML parser's own wording.
  EXPECT_THAT(vx_test::error_of([] { parse_hand_calibration("[["); }),
              testing::StartsWith("hand calibration TOML parse error: "));
}

}  // namespace
}  // namespace vx_ik
