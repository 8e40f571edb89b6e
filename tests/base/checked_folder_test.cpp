/*
 * Tries `CheckedFolder` on real temporary trees: which paths it refuses and in what words, and
 * that an opened folder keeps acting on the directory that was checked, whatever its path leads to
 * later. It also pins the modes of what is made and the limits on what is read. Cases with a
 * foreign owner need root; without it they expect a pass or are skipped.
 */
#include "base/checked_folder.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "support/files.h"
#include "support/process.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using vx_test::files_below;
using vx_test::read_text;
using vx_test::write_text;

// Needs no account, since `chown` takes any number. The expected messages spell it out as "user
// 54321", so the two must change together.
constexpr uid_t kStranger = 54321;
// Giving a file to another user takes root's rights, so the expectations below depend on this.
const bool kRoot = ::geteuid() == 0;

// `lstat` describes a link itself, not its target. The mask keeps the sticky bit, and a failure
// gives 0, which no test here expects.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Empty means that the folder opened.
std::string refusal(const fs::path& path) {
  const Result<CheckedFolder> folder = CheckedFolder::open(path);
  return folder ? "" : folder.error();
}

TEST(CheckedFolder, RefusesAPathThatSomeoneElseCouldRedirect) {
  const vx_test::TempDir top;
  const fs::path above = top / "above";
  const fs::path target = above / "param";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string said;  ///< Empty where the path passes.
  } cases[] = {
      {"the user's own", [] {}, ""},
      {"a folder above that others may write", [&] { fs::permissions(above, fs::perms(0777)); },
       fmt::format("{}: writable by others (mode 0777): chmod go-w {}", above.native(), above.native())},
      {"a folder missing below one that others may write",
       [&] {
         // With the target gone, the refusal must still name the writable folder above and not
         // just the missing entry.
         fs::remove(target);
         fs::permissions(above, fs::perms(0777));
       },
       fmt::format("{}: writable by others (mode 0777)", above.native())},
      {"a sticky folder above, the next entry the user's", [&] { fs::permissions(above, fs::perms(01777)); }, ""},
      {"the folder itself sticky", [&] { fs::permissions(target, fs::perms(01777)); },
       target.native() + ": shared (mode 1777): use a folder of your own in it"},
      {"a stranger's folder above", [&] { static_cast<void>(kRoot && ::chown(above.c_str(), kStranger, -1) == 0); },
       kRoot ? fmt::format("{}: owned by user 54321", above.native()) : ""},
      {"a stranger's entry in a sticky folder",
       [&] {
         // In a sticky folder only an entry's owner, the folder's owner or root may rename or
         // remove it. A stranger's entry is therefore the stranger's to swap, while the user's own
         // passes in the case further up.
         fs::permissions(above, fs::perms(01777));
         static_cast<void>(kRoot && ::chown(target.c_str(), kStranger, -1) == 0);
       },
       kRoot ? fmt::format("{} is shared (mode 1777) and {} is user 54321's", above.native(), target.native()) : ""},
      {"a file in the way",
       [&] {
         fs::remove(target);
         write_text(target, "");
       },
       target.native() + ": Not a directory"},
  };
  for (const auto& entry : cases) {
    // Built afresh for each case, so that no mode, owner or file is left over from the one before.
    fs::remove_all(above);
    fs::create_directories(target);
    entry.arrange();
    const std::string said = refusal(target);
    // Kept apart because every text contains the empty one: `HasSubstr("")` would accept any
    // refusal.
    if (entry.said.empty()) {
      EXPECT_EQ(said, "") << entry.name;
    } else {
      EXPECT_THAT(said, HasSubstr(entry.said)) << entry.name;
    }
  }
}

TEST(CheckedFolder, FollowsOnlyTheUsersOwnLinks) {
  const vx_test::TempDir top;
  fs::create_directories(top / "real/param");
  fs::create_directories(top / "shared");
  fs::permissions(top / "shared", fs::perms(01777));  // As /tmp.
  fs::create_symlink(top / "real", top / "shared/link");

  const Result<CheckedFolder> followed = CheckedFolder::open(top / "shared/link/param");
  ASSERT_TRUE(followed) << followed.error();
  // Written at the real place after the folder was opened, so reading it back shows where the link
  // led.
  write_text(top / "real/param/file", "through the link");
  EXPECT_EQ(*followed->read("file", 100), "through the link");

  if (!kRoot) GTEST_SKIP() << "only root can give a link away";
  // `lchown` changes the link; `chown` would follow it and give away the target.
  ASSERT_EQ(::lchown((top / "shared/link").c_str(), kStranger, -1), 0);
  EXPECT_THAT(refusal(top / "shared/link/param"), HasSubstr("user 54321"));
  EXPECT_EQ(*followed->read("file", 100), "through the link") << "what was opened stays as it was checked";
}

TEST(CheckedFolder, WorksWhereItWasCheckedAfterItsPathLeadsElsewhere) {
  const vx_test::TempDir top;
  write_text(top / "param/old", "in the checked folder");
  write_text(top / "other/keep", "the user's other file");
  fs::permissions(top / "other", fs::perms(0750));
  const Result<CheckedFolder> folder = CheckedFolder::open(top / "param");
  ASSERT_TRUE(folder);

  // From here the old path leads to "other". An operation that went by path instead of by the open
  // folder would change the files or the mode there.
  fs::rename(top / "param", top / "moved");
  fs::create_symlink(top / "other", top / "param");
  EXPECT_TRUE(folder->replace("new", bytes_of("written")));
  EXPECT_TRUE(folder->remove("old"));
  EXPECT_TRUE(folder->remove("keep")) << "nothing of that name where it was checked";
  EXPECT_TRUE(folder->set_permissions(0700));
  EXPECT_TRUE(folder->open_folder("sub", /*create=*/true));

  // The new folder "sub" holds no file and so is not in this list; it is checked on its own.
  EXPECT_THAT(files_below(top / "moved"), ElementsAre("new"));
  EXPECT_TRUE(fs::is_directory(top / "moved/sub"));
  EXPECT_EQ(mode_of(top / "moved"), 0700u);
  EXPECT_THAT(files_below(top / "other"), ElementsAre("keep"));
  EXPECT_EQ(read_text(top / "other/keep"), "the user's other file");
  EXPECT_EQ(mode_of(top / "other"), 0750u);
}

TEST(CheckedFolder, MakesFoldersAndFilesWithTheirModesWhateverTheUmask) {
  const vx_test::TempDir top;
  // Zero strips nothing, so a mode requested too wide would show. The later 077 would cut 0755 to
  // 0700 and 0644 to 0600 if the modes were not set explicitly.
  const mode_t before = ::umask(0);
  const Result<CheckedFolder> folder = CheckedFolder::open(top / "a/b", /*create=*/true);
  const bool replaced = folder && folder->replace("file", bytes_of("x"));
  ::umask(077);
  // Outcomes are only collected until the old umask is back: a failed ASSERT returns at once and
  // would leave the changed umask to the tests that follow.
  const bool private_umask = folder && folder->open_folder("c", /*create=*/true) && folder->replace("other", {});
  ::umask(before);
  ASSERT_TRUE(replaced && private_umask);
  for (const char* name : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(top / name), 0755u) << name;
  for (const char* name : {"a/b/file", "a/b/other"}) EXPECT_EQ(mode_of(top / name), 0644u) << name;
}

TEST(CheckedFolder, KeepsTheSystemsReasonForAFolderThatCannotBeMade) {
  const vx_test::TempDir top;
  fs::permissions(top.path(), fs::perms(0755));  // Somebody else must be able to look in.
  fs::create_directories(top / "locked");
  const vx_test::ReadOnlyTree read_only(top / "locked");
  const Result<CheckedFolder> folder = CheckedFolder::open(top / "locked/param", /*create=*/true);
  ASSERT_FALSE(folder);
  // The number matters as well as the text, since callers such as `open_profile_folder` branch on
  // it.
  EXPECT_EQ(folder.failure().error_number, EACCES);
  EXPECT_EQ(folder.error(), (top / "locked/param").native() + ": Permission denied");
}

TEST(CheckedFolder, ReadsOnlyARegularFileOfTheUsersThatNoOneElseMayWrite) {
  const vx_test::TempDir top;
  write_text(top / "mine", "mine");
  write_text(top / "shared", "shared");
  fs::permissions(top / "shared", fs::perms(0664));
  // The link leads to a file that passes by its own name, so only being a link can be what is
  // refused.
  fs::create_symlink("mine", top / "link");
  const Result<CheckedFolder> folder = CheckedFolder::open(top.path());
  ASSERT_TRUE(folder);
  // The limit is inclusive: four bytes pass at 4 and give EFBIG at 3.
  EXPECT_EQ(*folder->read("mine", 4), "mine");
  EXPECT_EQ(folder->read("mine", 3).failure().error_number, EFBIG);
  EXPECT_THAT(folder->read("shared", 100).error(), HasSubstr("writable by others (mode 0664)"));
  EXPECT_EQ(folder->read("link", 100).error(), (top / "link").native() + ": a link");
  EXPECT_EQ(folder->read("missing", 100).failure().error_number, ENOENT);
}

}  // namespace
}  // namespace vx
