// The engine's report file.
#include "calib/report.h"

#include <gmock/gmock.h>
#include <cerrno>

#include "support/files.h"

namespace vx_calib {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(Report, ReplacesTheFileThroughANameOfItsOwnAndSaysWhyItCannot) {
  const vx_test::TempDir directory;
  const fs::path report = directory / "report.json";
  vx_test::write_text(directory / "elsewhere", "another's");
  fs::create_symlink("elsewhere", directory / "report.json.tmp");  // Where a fixed temporary name would be.

  ASSERT_TRUE(write_report(report, CalibReport{.hand = vx::Hand::kLeft}));
  EXPECT_THAT(vx_test::read_text(report), HasSubstr(R"("hand": "left")"));
  EXPECT_EQ(vx_test::read_text(directory / "elsewhere"), "another's");
  EXPECT_THAT(vx_test::files_below(directory.path()), ElementsAre("elsewhere", "report.json", "report.json.tmp"));

  const fs::path nowhere = directory / "missing/report.json";
  const vx::Result<> refused = write_report(nowhere, CalibReport{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "cannot open report tmp: cannot create " + nowhere.native() + ": No such file or directory");
  EXPECT_EQ(refused.failure().error_number, ENOENT);
}

}  // namespace
}  // namespace vx_calib
