// The engine's report file.
#include "calib/report.h"

#include <gmock/gmock.h>
#include <cerrno>

#include "calib/user_messages.h"
#include "support/files.h"
#include "support/process.h"

namespace vx_calib {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// The error text and the log are checked apart: the first must stay short and free of the path,
// because calib_user_message picks the wearer's message from it.
TEST(Report, ReplacesTheFileThroughANameOfItsOwnAndSaysWhyItCannot) {
  const vx_test::TempDir directory;
  const fs::path report = directory / "report.json";
  vx_test::write_text(directory / "elsewhere", "another's");
  // A writer that opened this name would follow the link and overwrite "elsewhere", so the
  // unchanged text there shows that the name was not used.
  fs::create_symlink("elsewhere", directory / "report.json.tmp");  // Where a fixed temporary name would be.

  ASSERT_TRUE(write_report(report, CalibReport{.hand = vx::Hand::kLeft}));
  EXPECT_THAT(vx_test::read_text(report), HasSubstr(R"("hand": "left")"));
  EXPECT_EQ(vx_test::read_text(directory / "elsewhere"), "another's");
  // The link is still there and no further name has appeared, so the writer left no temporary file
  // behind.
  EXPECT_THAT(vx_test::files_below(directory.path()), ElementsAre("elsewhere", "report.json", "report.json.tmp"));

  // In a folder whose name holds words of another failure.
  const fs::path nowhere = directory / "AHRS/report.json";
  // This must exist before the refused write, since the log line is read back from it.
  const vx_test::VerboseStderr log;
  const vx::Result<> refused = write_report(nowhere, CalibReport{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot open report tmp");
  EXPECT_EQ(refused.failure().error_number, ENOENT);
  EXPECT_EQ(calib_user_message(refused.error()), "结果文件写失败，请检查磁盘后重试。");
  EXPECT_THAT(log.text(), HasSubstr("calibration report: cannot open report tmp: cannot create " + nowhere.native() +
                                    ": No such file or directory\n"));
}

}  // namespace
}  // namespace vx_calib
