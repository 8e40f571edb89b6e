/*
 * Checks the axis map that turns poses from the hardware's axes into the model's, first as built
 * in and then as read from JSON text or a file. The parser takes a loose form of JSON, so the
 * samples mix separators, nesting and number styles. The last test fixes the message for each kind
 * of bad source.
 */
#include "ik/model/axis_map.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/files.h"
#include "support/numeric.h"
#include "support/process.h"

namespace vx_ik {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using vx_test::near;

TEST(AxisMap, TheBuiltInMapSwapsYAndZ) {
  const AxisMap map = *AxisMap::from_json(embedded_fnim_json());
  // Recorded positions are also scaled by a thousandth, and a zero quaternion counts as no
  // rotation; apply, used further down, leaves the scale alone.
  const vx::Pose level = map.apply_recorded({{1, 2, 3}, Quaterniond(0, 0, 0, 0)});
  EXPECT_TRUE(near(level.position, Vector3d(-0.001, 0.003, 0.002), 1e-15));
  EXPECT_TRUE(near(level.orientation.coeffs(), Quaterniond::Identity().coeffs(), 1e-15));
  // A quarter turn about z, not of unit length, becomes one about y.
  const vx::Pose turned = map.apply({Vector3d::Zero(), Quaterniond(3, 0, 0, 3)});
  EXPECT_TRUE(near(turned.orientation.coeffs(), Quaterniond(1, 0, 1, 0).normalized().coeffs(), 1e-15));
}

TEST(AxisMap, ReadsRowsFromAFileAndAppliesEachMatrixOnItsSide) {
  // Numbers in the file use a decimal point and must be read so even where the locale has a comma.
  const vx_test::DecimalCommaLocale locale;
  const vx_test::TempDir directory;
  vx_test::write_text(directory / "map.json", R"({"R_coil_body_hw_to_urdf" : [1 0 0  0 0 -1  0 +1 .0  7],
      "R_source_hw_to_urdf":[[0, -0.1e1, 0], [1, 0, 0], [0, 0, 1.0]]})");
  const AxisMap map = *AxisMap::from_json((directory / "map.json").native());

  const Quaterniond measured = Quaterniond(1, 2, 3, 4).normalized();
  const vx::Pose mapped = map.apply({{1, 2, 3}, measured});
  // The source matrix takes (x, y, z) to (-y, x, z). The tenth number in the other matrix, 7, is
  // ignored.
  EXPECT_EQ(mapped.position, Vector3d(-2, 1, 3));
  // The source matrix, a quarter turn about z, multiplies from the left, and the coil body matrix,
  // one about x, from the right.
  const Quaterniond expected = Quaterniond(1, 0, 0, 1).normalized() * measured * Quaterniond(1, 1, 0, 0).normalized();
  EXPECT_LT(mapped.orientation.angularDistance(expected), 1e-12);
}

TEST(AxisMap, NamesWhatIsWrong) {
  // A source whose first character after blanks is a brace is JSON text, otherwise a path. A form
  // feed is not such a blank, so the second source is taken for a file name.
  const std::pair<std::string_view, std::string_view> sources[] = {
      {"", "cannot open fnim JSON: "},
      {"\f{}", "cannot open fnim JSON: \f{}"},
      {" \r\n\t{}", "fnim JSON missing key R_source_hw_to_urdf"},
      {R"({"R_source_hw_to_urdf": [1 0 0 0 1 0 0 0 1]})", "fnim JSON missing key R_coil_body_hw_to_urdf"},
  };
  for (const auto& [source, message] : sources) EXPECT_EQ(AxisMap::from_json(source).error(), message);

  EXPECT_EQ(read_json_matrix3(R"("R" [1])", "R").error(), "fnim JSON: expected ':' after R");
  for (const std::string_view text : {R"("R": 1 2 3 4 5 6 7 8 9)", R"("R": [1 2 3 4 5 6 7 8]})", R"("R": [1 2 3)",
                                      R"("R": [inf 2 3 4 5 6 7 8 9])", R"("R": [- 2 3 4 5 6 7 8 9])"}) {
    EXPECT_EQ(read_json_matrix3(text, "R").error(), "fnim JSON: bad 3x3 for R") << text;
  }
  EXPECT_EQ((*read_json_matrix3(R"("R": [1 -inf 3 4 5 6 7 8 9)", "R"))(0, 1), -INFINITY);
}

}  // namespace
}  // namespace vx_ik
