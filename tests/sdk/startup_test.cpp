// Where a glove's files go when the host names no directory.
#include <gtest/gtest.h>

#include "sdk/startup.h"
#include "support/files.h"
#include "support/process.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

const fs::path kInWorkingDirectory = fs::path(".") / "param";

TEST(DefaultParamDir, IsBesideTheLibraryWhereItIsOrCanBeMade) {
  const vx_test::TempDir directory;
  const fs::path library = directory / "lib/libvx_sdk.so.2";
  EXPECT_EQ(default_param_dir(library), directory / "lib/param");
  EXPECT_TRUE(fs::is_directory(directory / "lib/param"));
  EXPECT_EQ(default_param_dir(library), directory / "lib/param") << "now that it is there";
  EXPECT_EQ(default_param_dir(std::nullopt), kInWorkingDirectory);
}

TEST(DefaultParamDir, IsInTheWorkingDirectoryWhereTheLibrarysCannotBeWritten) {
  const vx_test::TempDir directory;
  // Somebody else must be able to look in, as into /usr/local/lib.
  fs::permissions(directory.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  vx_test::write_text(directory / "blocked/param", "a file in the way");
  EXPECT_EQ(default_param_dir(directory / "blocked/libvx_sdk.so.2"), kInWorkingDirectory);

  fs::create_directories(directory / "installed/param");
  const vx_test::ReadOnlyTree read_only(directory / "installed/param");
  EXPECT_EQ(default_param_dir(directory / "installed/libvx_sdk.so.2"), kInWorkingDirectory);
}

}  // namespace
}  // namespace vx
