/*
 * Parses the built-in configuration text, mostly after altering one spot in it, and compares the
 * resulting fields or the exact error message. One test goes through a file; the others hand the
 * text straight to the parser.
 */
#include "calib/data/calib_ik_config.h"

#include <gmock/gmock.h>

#include <climits>
#include <regex>

#include "support/errors.h"
#include "support/files.h"

namespace vx_calib {
namespace {

using vx_test::error_of;
using vx_test::kNoError;

vx::Result<CalibIkConfig> parse_changed(std::string_view from, std::string_view to) {
  return calib_ik_config_parse_text(vx_test::replaced(embedded_calib_ik_config_toml(), from, to));
}

TEST(CalibIkConfig, ReadsEachSectionIntoItsOwnFields) {
  const vx_test::TempDir directory;
  vx_test::write_text(directory / "config.toml", embedded_calib_ik_config_toml());
  const auto config = calib_ik_config_parse_file(directory / "config.toml");
  ASSERT_EQ(error_of(config), kNoError);
  EXPECT_EQ(config->stage5.w_gap, 1.0);
  EXPECT_DOUBLE_EQ(config->stage5.rmse_budget_m, 0.0002);

  // The first match lies in stage3, so stage4 keeps its 5.0. The integer 3 also shows that a
  // floating-point key accepts a whole number.
  const auto changed = parse_changed("duration_s = 5.0", "duration_s = 3");
  EXPECT_EQ(changed->stage3.duration_s, 3.0);
  EXPECT_EQ(changed->stage4.duration_s, 5.0);
  // A fraction is cut off, 7.9 to 7, and 1e30 is clamped, because a plain conversion of it to int
  // would be undefined.
  EXPECT_EQ(parse_changed("\nmax_iters = 12", "\nmax_iters = 7.9")->inner_ik.max_iters, 7);
  EXPECT_EQ(parse_changed("\nmax_iters = 12", "\nmax_iters = 1e30")->inner_ik.max_iters, INT_MAX);
}

TEST(CalibIkConfig, RequiresEveryKeyOfTheBuiltInText) {
  const std::string text(embedded_calib_ik_config_toml());
  const std::regex line(R"(\n\[(\w+)\]|\n(\w+) = )");
  std::string section;
  int keys = 0;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), line); match != std::sregex_iterator(); ++match) {
    if ((*match)[1].matched) {
      section = match->str(1);
      continue;
    }
    // Each round spoils one key in a fresh copy, since the iterator still points into `text`.
    EXPECT_EQ(error_of(calib_ik_config_parse_text(std::string(text).insert(match->position(2), 1, 'x'))),
              "calib_ik_config [" + section + "] missing " + match->str(2));
    ++keys;
  }
  // Without this count the test would pass if the pattern matched nothing. It changes with the
  // number of keys.
  EXPECT_EQ(keys, 52);
}

TEST(CalibIkConfig, RefusesAMissingSectionAWrongTypeAndBadSyntax) {
  EXPECT_EQ(error_of(parse_changed("[stage4]", "[stage9]")),
            "calib_ik_config missing one of [inner_ik|outer|stage3|stage4|stage5|static]");
  // A value of the wrong type is reported just like an absent key.
  EXPECT_EQ(error_of(parse_changed("use_rot = true", "use_rot = 1")), "calib_ik_config [outer] missing use_rot");
  EXPECT_THAT(error_of(parse_changed("w_s =", "w_coil =")), testing::StartsWith("calib_ik_config parse: "));
}

}  // namespace
}  // namespace vx_calib
