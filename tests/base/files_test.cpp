/*
 * Checks that `replace_file` swaps in the whole new content or leaves the old file alone, with no
 * temporary file left either way, and that `read_file` takes regular files only.
 */
#include "base/files.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "support/files.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using namespace vx_test;
using enum ReplaceResult::Failure;

TEST(ReplaceFile, LeavesOnlyTheNewContent) {
  const TempDir dir;
  // Longer than the new text: overwriting in place without truncating would leave "new and
  // longer".
  write_text(dir / "a.param", "old and longer");
  const ReplaceResult result = replace_file(dir / "a.param", bytes_of("new"), {.permissions = 0600});
  ASSERT_TRUE(result);
  EXPECT_NE(result.temporary.extension(), ".param");
  EXPECT_EQ(read_text(dir / "a.param"), "new");
  EXPECT_EQ(fs::status(dir / "a.param").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(files_below(dir.path()), ElementsAre("a.param"));
}

TEST(ReplaceFile, DoesNotWriteThroughALinkAtTheTemporaryName) {
  const TempDir dir;
  write_text(dir / "other", "kept");
  // The link waits at the very name the temporary file is to have; opening it for writing would
  // change "other".
  fs::create_symlink(dir / "other", dir / "a.tmp");
  EXPECT_TRUE(replace_file(dir / "a", bytes_of("new"), {.temporary = dir / "a.tmp"}));
  EXPECT_EQ(read_text(dir / "a"), "new");
  EXPECT_EQ(read_text(dir / "other"), "kept");
}

TEST(ReplaceFile, AFailureKeepsTheOldFileAndLeavesNothingBehind) {
  const TempDir dir;
  write_text(dir / "sub/a", "old");
  {
    // The block ends the fault before the next cases, which must fail for reasons of their own.
    const FullDisk full(4);
    EXPECT_EQ(replace_file(dir / "sub/a", bytes_of("too long")).failure, kWrite);
  }
  EXPECT_EQ(replace_file(dir / "missing/a", bytes_of("x")).failure, kCreate);
  // A file cannot be renamed onto a directory, so this one fails at the last step, with the
  // temporary already written.
  EXPECT_EQ(replace_file(dir / "sub", bytes_of("x")).failure, kRename);
  EXPECT_EQ(read_text(dir / "sub/a"), "old");
  EXPECT_THAT(files_below(dir.path()), ElementsAre("sub/a"));
}

TEST(ReadFile, TakesOnlyARegularFileWithinTheLimit) {
  const TempDir dir;
  write_text(dir / "a", "1234");
  // Opening a pipe to read normally blocks until a writer comes, so a careless reader would hang
  // here.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_file(dir / "a", 4), "1234");
  EXPECT_FALSE(read_file(dir / "a", 3));
  // The limit is generous, so size cannot be the reason for refusing.
  for (const char* name : {"pipe", ".", "missing"}) EXPECT_FALSE(read_file(dir / name, 1 << 20)) << name;
}

}  // namespace
}  // namespace vx
