// Where a glove's files go when the host names no directory.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include "sdk/startup.h"
#include "support/files.h"
#include "support/process.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

const fs::path kInWorkingDirectory = fs::path(".") / "param";

TEST(DefaultParamDir, IsBesideTheLibraryWhereItIsOrCanBeMade) {
  const vx_test::TempDir directory;
  // Neither the library nor its folder exists; only the path is given, and the folders on the way
  // to param are made.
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
  // Each of the three folders fails for a reason of its own: a file has the name, others may write
  // to it, or the user may not.
  vx_test::write_text(directory / "blocked/param", "a file in the way");
  EXPECT_EQ(default_param_dir(directory / "blocked/libvx_sdk.so.2"), kInWorkingDirectory);

  fs::create_directories(directory / "shared/param");
  fs::permissions(directory / "shared/param", fs::perms::all);
  EXPECT_EQ(default_param_dir(directory / "shared/libvx_sdk.so.2"), kInWorkingDirectory);

  fs::create_directories(directory / "installed/param");
  const vx_test::ReadOnlyTree read_only(directory / "installed/param");
  EXPECT_EQ(default_param_dir(directory / "installed/libvx_sdk.so.2"), kInWorkingDirectory);
}

TEST(ParamDir, MustBeTheUsersOwnAndWritableByNoOneElse) {
  const vx_test::TempDir directory;
  const fs::path param = directory / "param";
  const vx_sdk_config config = {"/dev/null", 0, VX_SDK_HAND_AUTO, nullptr, param.c_str()};
  std::optional<Startup> startup = read_config(config);
  ASSERT_TRUE(startup);
  // Checks that the folder is refused and returns what was said about it, from this call alone.
  const auto refusal = [&] {
    const vx_test::VerboseStderr log;
    EXPECT_FALSE(open_param_folder(startup->bridge));
    return log.text();
  };

  fs::create_directories(param);
  fs::permissions(param, fs::perms(0775));
  EXPECT_THAT(refusal(), HasSubstr(fmt::format("param_dir {} cannot be used: {}: writable by others (mode 0775): chmod "
                                               "go-w {}; or set param_dir to a folder of your own\n",
                                               param.native(), param.native(), param.native())));
  // With the sticky bit the advice changes: instead of a chmod on a folder meant for everyone, a
  // folder inside it is suggested.
  fs::permissions(param, fs::perms(01777));
  EXPECT_THAT(refusal(), HasSubstr("shared (mode 1777): use a folder of your own in it")) << "as /tmp";
  // None of the refusals so far has created the inner folder.
  EXPECT_FALSE(fs::exists(param / ".rt"));

  // Param itself is in order again, so the refusal can only come from the folder above it.
  fs::permissions(param, fs::perms(0755));
  fs::permissions(directory.path(), fs::perms(0777));
  EXPECT_THAT(refusal(), HasSubstr(fmt::format("cannot be used: {}: writable by others", directory.path().native())))
      << "a folder above, where anyone could put another in its place";
  // Put right again, or the opening below would be refused too.
  fs::permissions(directory.path(), fs::perms(0700));

  vx_test::write_text(param / ".rt/hand_seed_left.toml", "stale");
  vx_test::write_text(param / ".rt/m0.tflite", "of an earlier version");
  fs::permissions(param / ".rt", fs::perms(0755));
  ASSERT_TRUE(open_param_folder(startup->bridge));
  // Opening the folder clears out the stale seed and narrows the mode of .rt from 0755 to 0700,
  // but leaves the old model there.
  EXPECT_THAT(vx_test::files_below(param), testing::ElementsAre(".rt/m0.tflite")) << "no model is written";
  EXPECT_EQ(fs::status(param / ".rt").permissions(), fs::perms::owner_all);

  // Skipping ends the test here, so this part has to stay last; the checks above run for any user.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  constexpr uid_t kStranger = 54321;
  // The −1 leaves the group as it is. The modes are in order at this point, so ownership is the
  // one reason left for a refusal.
  ASSERT_EQ(::chown(param.c_str(), kStranger, -1), 0);
  EXPECT_THAT(refusal(), HasSubstr(fmt::format("param_dir {} cannot be used: {}: owned by user 54321", param.native(),
                                               param.native())));
}

}  // namespace
}  // namespace vx
