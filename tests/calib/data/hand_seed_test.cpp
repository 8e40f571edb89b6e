/*
 * Checks the text form of a hand seed in both directions: parsing with its defaults, aliases and
 * error messages, and writing with its fixed number of decimals. Seeds usually start as the
 * built-in text or as a minimal text that single cases alter or extend. The written text is also
 * given to the tracker's own parser, which has to agree with the seed. The last tests cover the
 * file writer, which goes through a temporary file and refuses certain paths.
 */
#include "calib/data/hand_seed.h"

#include <gmock/gmock.h>

#include <regex>

#include "geometry/rotation.h"
#include "ik/model/hand_calibration.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/numeric.h"
#include "support/process.h"

namespace vx_calib {
namespace {

namespace fs = std::filesystem;
using Eigen::Vector3d;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using vx::Hand;
using vx_test::error_of;
using vx_test::kNoError;
using vx_test::near;
using vx_test::replaced;

HandSeed builtin_seed(Hand hand) { return *parse_hand_seed_text(embedded_hand_seed_toml(hand)); }

/// Only what is required, as integers.
std::string minimal_text() {
  // The fourth number of rot_rpy is surplus and must be ignored; fewer than three are an error.
  std::string text = "[base_calibration]\nrot_rpy = [0, 0, 90, 5]\npos_xyz = [1, 2, 3]\n";
  for (const std::string_view finger : vx::kFingerNames) {
    text.append("[bone_lengths.").append(finger).append("]\nmcp_to_pip = 40\npip_to_dip = 30\ndip_to_tip = 20\n");
    text.append("[coil_geometry.").append(finger).append("]\nalong_bone_mm = 12\ndorsal_offset_mm = 9\n");
  }
  return text;
}

TEST(HandSeed, BuiltInSeedsSurviveAWriteAndARead) {
  // Matches the lines of the built-in text that the writer does not reproduce, each with the line
  // break before it.
  const std::regex display_only("(^|\n)(# |r_mm|theta_deg|y_mm).*");
  // Under this locale a careless formatter would write 90,000 for 90.000, which TOML reads as two
  // array elements.
  const vx_test::DecimalCommaLocale locale;
  for (const Hand hand : {Hand::kLeft, Hand::kRight}) {
    const std::string written = write_hand_seed_toml(builtin_seed(hand));
    const std::string shown = std::regex_replace(std::string(embedded_hand_seed_toml(hand)), display_only, "");
    // The coil offsets are written to the micrometre.
    const std::regex coil_offset(R"(pos_xyz = \[0\.000, 0\.000, 0\.000\]\n)");
    EXPECT_EQ(written, std::regex_replace(shown, coil_offset, "pos_xyz = [0.000000, 0.000000, 0.000000]\n"));
    // Writing is stable: a second round trip changes nothing, so rounding does not build up.
    EXPECT_EQ(write_hand_seed_toml(*parse_hand_seed_text(written)), written);
  }
}

TEST(HandSeed, TheTrackerReadsWhatIsWritten) {
  HandSeed seed = builtin_seed(Hand::kLeft);
  // With three decimals, 0.00025 would be written as 0.000. Six decimals hold these values
  // exactly, which is why the translation is compared without a tolerance below.
  seed.coil_offset_pos_m[vx::kLittle] = {0.00025, 0.001, -0.0015};  // As a pinch fit finds them.
  const vx_ik::HandCalibration read = vx_ik::parse_hand_calibration(write_hand_seed_toml(seed));
  EXPECT_EQ(read.hand, Hand::kLeft);
  EXPECT_TRUE(near(read.base_calibration.rotation, seed.base_rotation, 1e-12));
  EXPECT_EQ(read.base_calibration.translation, seed.base_position);
  for (int f = 0; f < vx::kFingerCount; ++f) {
    const vx_ik::FingerCalibration& finger = read.fingers[f];
    // The seed keeps bone lengths in millimetres, the tracker in metres.
    EXPECT_TRUE(near(finger.bone_lengths * 1000, seed.bone_lengths[f], 1e-12));
    EXPECT_TRUE(near(finger.coil_offset.rotation, vx::euler_deg_to_rotation(seed.coil_offset_rpy_deg[f]), 1e-12));
    EXPECT_EQ(finger.coil_offset.translation, seed.coil_offset_pos_m[f]);
    EXPECT_EQ(finger.coil_tx_bias, seed.coil_tx_bias_m[f]);
    EXPECT_TRUE(near(finger.palm_mcp.value(), (*seed.palm_mcp_m)[f], 1e-15));
  }
}

TEST(HandSeed, FillsInWhatIsOptional) {
  // An empty palm_mcp table counts as absent; once it names one finger, the others are required
  // too.
  const auto seed = parse_hand_seed_text(minimal_text() + "[palm_mcp]\n");
  ASSERT_EQ(error_of(seed), kNoError);
  EXPECT_EQ(seed->hand, "right");
  // A yaw of 90 degrees turns x into y.
  EXPECT_TRUE(near(seed->base_rotation * Vector3d::UnitX(), Vector3d::UnitY(), 1e-15));
  // The pad's place along the bone falls back to the coil's 12, but its palm offset comes out as
  // 7, not as the coil's dorsal 9.
  EXPECT_EQ(seed->pad_along_bone_mm[vx::kRing], 12.0);
  EXPECT_EQ(seed->pad_palm_offset_mm[vx::kRing], 7.0);
  EXPECT_FALSE(seed->palm_mcp_m);
  EXPECT_THAT(write_hand_seed_toml(*seed), testing::Not(HasSubstr("palm_mcp")));
}

TEST(HandSeed, IsLenientAboutNames) {
  const auto seed =
      parse_hand_seed_text("hand = ' Left '\n" + replaced(minimal_text(), "geometry.ring", "geometry.' Ring'") +
                           "[coil_geometry.pinky]\nalong_bone_mm = 1\ndorsal_offset_mm = 2\n"
                           "[pad_geometry]\nnote = 'no table'\n");
  ASSERT_EQ(error_of(seed), kNoError);
  EXPECT_EQ(seed->hand, "left");
  EXPECT_THAT(seed->coil_along_bone_mm, ElementsAre(12, 12, 12, 12, 1));
}

TEST(HandSeed, KeepsTheFourKnucklesNearThePalmsPlane) {
  // For the four fingers y is limited to 3 mm either way, on reading (5 becomes 3) and on writing
  // (-20 becomes -3). The thumb keeps its -4.
  HandSeed seed = *parse_hand_seed_text(replaced(embedded_hand_seed_toml(Hand::kRight), "12.212, 1.500", "12.212, 5"));
  EXPECT_EQ((*seed.palm_mcp_m)[vx::kMiddle].y(), 0.003);
  EXPECT_EQ((*seed.palm_mcp_m)[vx::kThumb].y(), -0.004);
  (*seed.palm_mcp_m)[vx::kIndex].y() = -0.02;
  EXPECT_THAT(write_hand_seed_toml(seed), HasSubstr("xyz_mm = [35.873, -3.000, 77.425]"));
}

TEST(HandSeed, WritesNoRollAtAPitchOf90Degrees) {
  HandSeed seed;
  // At a pitch of 90 degrees roll and yaw turn about the same axis, so only their difference is
  // defined. The writer puts it all into yaw: 40 - 10 = 30.
  seed.base_rotation = vx::euler_deg_to_rotation({10, 90, 40});
  EXPECT_THAT(write_hand_seed_toml(seed), HasSubstr("rot_rpy = [0.000, 90.000, 30.000]"));
}

TEST(HandSeed, NamesTheFirstFault) {
  const std::string good = minimal_text();
  // Each text has one thing wrong, and the message must match in full. Cutting the text at a
  // header removes that section and all that follows; a replacement hits the first match, which
  // for "= 9" is the thumb's.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "missing [base_calibration]"},
      {replaced(good, "pos_xyz", "x"), "base_calibration needs rot_rpy and pos_xyz arrays"},
      {replaced(good, "0, 0, 90, 5", "0, 0"), "base_calibration.rot_rpy: need 3 numbers"},
      {replaced(good, "1, 2, 3", "1, 'a', 3"), "expected number in base_calibration.pos_xyz"},
      {good.substr(0, good.find("[bone")), "missing [bone_lengths]"},
      {good.substr(0, good.find("[coil")), "missing [coil_geometry]"},
      {good + "[bone_lengths.Toe]", "unknown finger Toe"},
      {good + "[bone_lengths.Pinky]", "missing bone_lengths.little.mcp_to_pip"},
      {replaced(good, "= 9", "= true"), "expected number in coil_geometry.thumb.dorsal_offset_mm"},
      {replaced(good, "coil_geometry.ring", "other"), "seed toml missing finger ring"},
      {good + "[coil_offsets.index]\nrot_rpy = [0, 0, 0]", "coil_offsets.index needs rot_rpy and pos_xyz"},
      {good + "[coil_tx_bias.pinky]", "coil_tx_bias.little needs pos_xyz"},
      {good + "[palm_mcp]\nRing = 1", "palm_mcp.Ring must be a table"},
      {good + "[palm_mcp.ring]\nr_mm = 80", "palm_mcp.ring needs xyz_mm (polar is display-only)"},
      {good + "[palm_mcp.ring]\nxyz_mm = [0, nan, 0]", "palm_mcp.ring: non-finite xyz"},
      {good + "[palm_mcp.thumb]\nxyz_mm = [25, -4, 8]", "palm_mcp missing finger index"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_of(parse_hand_seed_text(text)), error);
  EXPECT_THAT(error_of(parse_hand_seed_text("[")), StartsWith("TOML parse error: "));
  // A file that cannot be opened is reported under the same prefix as bad syntax.
  EXPECT_THAT(error_of(parse_hand_seed_file("/no/such/file")), StartsWith("TOML parse error: "));
}

TEST(HandSeedFile, IsReplacedWholeOrNotAtAll) {
  const vx_test::TempDir directory;
  const vx_test::ScopedWorkingDirectory inside(directory.path());
  // The writer adds the missing .toml suffix, and the file is readable and writable by its owner
  // alone.
  ASSERT_EQ(error_of(write_hand_seed_file("staged", builtin_seed(Hand::kLeft))), kNoError);
  EXPECT_EQ(fs::status("staged.toml").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  {
    const vx_test::FullDisk full(100);
    // The temporary file lies beside the target, and the message gives its absolute path even
    // though the target was relative.
    EXPECT_THAT(error_of(write_hand_seed_file("staged.toml", builtin_seed(Hand::kRight))),
                StartsWith("write failed for temp " + (fs::current_path() / ".hand_calib_").native()));
  }
  EXPECT_EQ(error_of(write_hand_seed_file("/no/such/a", {})), "mkstemp failed for /no/such/a.toml");
  // The failed write of a right hand has left the earlier left hand in place, and the listing
  // shows its temporary file removed.
  EXPECT_EQ(parse_hand_seed_file("staged.toml")->hand, "left");
  EXPECT_THAT(vx_test::files_below(directory.path()), ElementsAre("staged.toml"));
}

TEST(HandSeedFile, NeverOverwritesAFrozenSeed) {
  // The prefix hand_seed_ counts in a file name, in a folder name and after a backslash. The
  // refusal comes before any attempt to create a file, as these folders would otherwise give a
  // mkstemp error.
  for (const std::string path : {"/a/hand_seed_left", "/hand_seed_x/b", "/a\\hand_seed_left"}) {
    EXPECT_EQ(error_of(write_hand_seed_file(path, {})),
              "refusing to overwrite frozen seed " + path + ".toml; write out/*_staged.toml instead");
  }
}

}  // namespace
}  // namespace vx_calib
