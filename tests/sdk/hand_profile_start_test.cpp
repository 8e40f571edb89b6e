#include <gtest/gtest.h>

#include "ik/model/hand_calibration.h"
#include "sdk/startup.h"
#include "support/files.h"
#include "support/manual_clock.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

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
  } cases[] = {
      {"nothing.bin", true},    // The default calibration.
      {"link.bin", true},       // The profile it leads to.
      {"dangling.bin", false},  // A profile that cannot be read, not the absence of one.
      {"directory.bin", false}, {"rubbish.bin", false},
      {"shared.bin", false},  // Anyone could have put another hand in it.
  };
  vx_test::ManualClock clock;
  for (const auto& entry : cases) {
    EXPECT_EQ(start_hand_tracker(directory / entry.name, Hand::kRight, clock) != nullptr, entry.starts) << entry.name;
  }
}

}  // namespace
}  // namespace vx
