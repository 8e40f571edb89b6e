/*
 * Runs the part of the start that finds a hand's profile and makes its tracker, and checks both
 * the outcome and the line written to stderr. The profile's folder is opened first, and the
 * tracker is started through that folder. A missing profile or an unwritable folder still lets the
 * start go on, with a message; a profile or folder that others can write to, or a profile that
 * cannot be read, stops it. Each case catches stderr afresh, so a line from an earlier case cannot
 * satisfy it.
 */
#include <fmt/core.h>
#include <gmock/gmock.h>

#include "ik/model/hand_calibration.h"
#include "sdk/startup.h"
#include "support/files.h"
#include "support/manual_clock.h"
#include "support/process.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

/// As the start does it.
std::unique_ptr<vx_ik::IkTracker> start(const fs::path& profile, Hand hand, Clock& clock) {
  // Null has two causes here: the folder was refused, or no tracker was made from what stands in
  // it.
  const auto folder = open_profile_folder(profile);
  return folder ? start_hand_tracker(*folder, profile, hand, clock) : nullptr;
}

TEST(HandTrackerStart, ReadsWhateverStandsAtTheProfilePath) {
  const vx_test::TempDir directory;
  const fs::path good = directory / "good.bin";
  ASSERT_EQ(vx_ik::save_hand_profile(good, vx_ik::default_hand_calibration_toml(Hand::kRight)), vx_ik::IkStatus::kOk);
  vx_test::write_text(directory / "rubbish.bin", "VXP1 and then rubbish");
  fs::create_directory(directory / "directory.bin");
  fs::create_symlink(good, directory / "link.bin");
  fs::create_symlink(directory / "gone.bin", directory / "dangling.bin");
  // The same bytes as the good profile, so only its mode can be the cause of a refusal.
  fs::copy_file(good, directory / "shared.bin");
  fs::permissions(directory / "shared.bin", fs::perms(0666));

  const struct {
    const char* name;
    bool starts;
    const char* said = "";  ///< A fact of the developer's line.
  } cases[] = {
      {"nothing.bin", true, "no file at "},  // The default calibration.
      {"link.bin", false, ""},               // Not followed: whoever made it would choose the hand.
      {"dangling.bin", false},               // A profile that cannot be read, not the absence of one.
      {"directory.bin", false},
      {"rubbish.bin", false},
      {"shared.bin", false, "chmod go-w "},  // Anyone could have put another hand in it.
  };
  vx_test::ManualClock clock;
  for (const auto& entry : cases) {
    const fs::path profile = directory / entry.name;
    const vx_test::VerboseStderr log;
    EXPECT_EQ(start(profile, Hand::kRight, clock) != nullptr, entry.starts) << entry.name;
    // The path is looked for even where `said` is empty, so a refusal without a word about the
    // file fails too.
    EXPECT_THAT(log.text(), HasSubstr(entry.said + profile.native())) << entry.name;
  }
}

TEST(HandTrackerStart, SaysThatItTracksTheDefaultHandAndWhichOne) {
  const vx_test::TempDir directory;
  vx_test::ManualClock clock;
  // Neither hand has a profile, so the wording must follow the hand that was asked for.
  for (const Hand hand : {Hand::kLeft, Hand::kRight}) {
    const vx_test::VerboseStderr log;
    ASSERT_TRUE(start(directory / "none.bin", hand, clock));
    EXPECT_THAT(log.text(), HasSubstr(fmt::format("the default {} hand", hand_name(hand))));
  }
}

TEST(StartReport, NamesAHandThatTheGloveContradicts) {
  const struct {
    std::optional<Hand> configured;
    Hand glove;
    const char* said;
  } cases[] = {
      {std::nullopt, Hand::kRight, ""},
      {Hand::kRight, Hand::kRight, ""},
      {Hand::kLeft, Hand::kRight, "the glove says it is a right hand; tracking it as the configured left hand"},
      {Hand::kRight, Hand::kLeft, "the glove says it is a left hand; tracking it as the configured right hand"},
  };
  for (const auto& [configured, glove, said] : cases) {
    const vx_test::VerboseStderr log;
    report_hand(configured, glove);
    // Every text contains the empty one, so this line, not the next, proves the silence for hands
    // that agree or are not configured.
    EXPECT_EQ(log.text().empty(), *said == '\0');
    EXPECT_THAT(log.text(), HasSubstr(said));
  }
}

TEST(StartReport, NamesAProfileFolderThatCannotBeUsed) {
  const vx_test::TempDir directory;
  vx_test::write_text(directory / "file", "in the way");
  fs::create_directories(directory / "shared");
  fs::permissions(directory / "shared", fs::perms(0777));
  const struct {
    const char* profile;
    bool starts;
    std::string said;
  } cases[] = {
      {"new/hand.bin", true, "new: No such file or directory): a calibration will not be stored"},
      {"file/hand.bin", true, "file: Not a directory): a calibration will not be stored"},
      {"shared/hand.bin", false, "writable by others (mode 0777): chmod go-w " + (directory / "shared").native()},
  };
  for (const auto& entry : cases) {
    const vx_test::VerboseStderr log;
    EXPECT_EQ(static_cast<bool>(open_profile_folder(directory / entry.profile)), entry.starts) << entry.profile;
    EXPECT_THAT(log.text(), HasSubstr(entry.said)) << entry.profile;
  }
  EXPECT_FALSE(fs::exists(directory / "new")) << "a profile's folder is not made at the start";

  fs::permissions(directory.path(), fs::perms(0755));  // Somebody else must be able to look in.
  fs::create_directories(directory / "locked");
  const vx_test::ReadOnlyTree read_only(directory / "locked");
  const vx_test::VerboseStderr log;
  // Unlike the shared folder, this one is accepted: that a calibration cannot be stored is
  // reported but does not stop the start.
  EXPECT_TRUE(open_profile_folder(directory / "locked/hand.bin"));
  EXPECT_THAT(log.text(), HasSubstr("locked cannot be written (" + (directory / "locked").native() + ": "));
}

}  // namespace
}  // namespace vx
