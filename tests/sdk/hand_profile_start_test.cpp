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

TEST(HandTrackerStart, ReadsWhateverStandsAtTheProfilePath) {
  const vx_test::TempDir directory;
  const fs::path good = directory / "good.bin";
  ASSERT_EQ(vx_ik::save_hand_profile(good, vx_ik::default_hand_calibration_toml(Hand::kRight)), vx_ik::IkStatus::kOk);
  vx_test::write_text(directory / "rubbish.bin", "VXP1 and then rubbish");
  fs::create_directory(directory / "directory.bin");
  fs::create_symlink(good, directory / "link.bin");
  fs::create_symlink(directory / "gone.bin", directory / "dangling.bin");
  fs::copy_file(good, directory / "shared.bin");
  fs::permissions(directory / "shared.bin", fs::perms(0666));

  const struct {
    const char* name;
    bool starts;
    const char* said = "";  ///< A fact of the developer's line.
  } cases[] = {
      {"nothing.bin", true, "no file at "},                // The default calibration.
      {"link.bin", true, "tracking the calibration in "},  // The profile it leads to.
      {"dangling.bin", false},                             // A profile that cannot be read, not the absence of one.
      {"directory.bin", false},
      {"rubbish.bin", false},
      {"shared.bin", false, "chmod go-w "},  // Anyone could have put another hand in it.
  };
  vx_test::ManualClock clock;
  for (const auto& entry : cases) {
    const fs::path profile = directory / entry.name;
    const vx_test::VerboseStderr log;
    EXPECT_EQ(start_hand_tracker(profile, Hand::kRight, clock) != nullptr, entry.starts) << entry.name;
    EXPECT_THAT(log.text(), HasSubstr(entry.said + profile.native())) << entry.name;
  }
}

TEST(HandTrackerStart, SaysThatItTracksTheDefaultHandAndWhichOne) {
  const vx_test::TempDir directory;
  vx_test::ManualClock clock;
  for (const Hand hand : {Hand::kLeft, Hand::kRight}) {
    const vx_test::VerboseStderr log;
    ASSERT_TRUE(start_hand_tracker(directory / "none.bin", hand, clock));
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
    EXPECT_EQ(log.text().empty(), *said == '\0');
    EXPECT_THAT(log.text(), HasSubstr(said));
  }
}

TEST(StartReport, NamesAProfileFolderThatCannotBeWritten) {
  const vx_test::TempDir directory;
  {
    const vx_test::VerboseStderr log;
    report_profile_folder(directory / "new/hand.bin");
    EXPECT_TRUE(fs::is_directory(directory / "new"));
    EXPECT_EQ(log.text(), "");
  }
  fs::create_directories(directory / "locked");
  const vx_test::ReadOnlyTree read_only(directory / "locked");
  const vx_test::VerboseStderr log;
  report_profile_folder(directory / "locked/hand.bin");
  EXPECT_THAT(log.text(), HasSubstr((directory / "locked").native() + " cannot be written"));
}

}  // namespace
}  // namespace vx
