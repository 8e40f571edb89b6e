// The guided calibration, from the first gesture to the next day's start.
#include <fmt/core.h>
#include <gmock/gmock.h>

#include <iostream>

#include "sim/gestures.h"
#include "support/figures.h"
#include "support/host.h"
#include "support/process.h"

namespace vx_test {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::HasSubstr;
using vx::Hand;

// Starts `motion`, lets it settle, then records it for as long as the library suggests for the
// gesture. The settling comes before the start so that the change from the previous motion stays
// out of the archive. A failed `ASSERT_EQ` leaves this function only: the caller goes on, with the
// failure counted.
void record(Host& host, int32_t gesture, vx_sim::Motion motion) {
  host.perform(std::move(motion));
  host.watch(vx_sim::kSettleS);
  ASSERT_EQ(vx_sdk_calib_start(host.glove(), gesture), VX_SDK_OK);
  host.watch(vx_sdk_calib_suggested_seconds(gesture));
  ASSERT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_OK);
}

// Gestures are numbered from 1 and the table of names from 0, so gesture 1 takes entry 0. The
// motion is made for the hand of the simulated wearer, which in most tests here is not the default
// one.
vx_sim::Motion gesture_motion(Host& host, int32_t gesture) {
  return vx_sim::gesture(host.pty.glove()->wearer().hand(), vx_sim::kGestureNames.at(gesture - 1)).value();
}

// A solve needs a recording of each gesture, so this must run before the first one. Recordings
// stay on disk, and a later solve can use them again.
void record_all(Host& host) {
  for (int32_t gesture = 1; gesture <= VX_SDK_GESTURE_COUNT; ++gesture)
    record(host, gesture, gesture_motion(host, gesture));
}

// Measures only after the settling time, so that the change of motion does not count as error. The
// fingers are still flexing on return; `record` gives the wearer its own motion again.
double moving_hand_error_mm(Host& host) {
  host.perform(vx_sim::flexing_fingers());
  host.watch(vx_sim::kSettleS);
  return host.fingertip_error_mm(2.0);
}

using Calibration = BothHands;
INSTANTIATE_FOR_BOTH_HANDS(Calibration);

// Runs once for each hand. The wearer's hand differs from the default one, so the default
// calibration leaves an error that the fit must reduce.
TEST_P(Calibration, FitsTheWearerAtOnceAndForLaterStarts) {
  // The left hand is calibrated in Germany, where a careless reader takes "0.05" for 0.
  std::optional<DecimalCommaLocale> locale;
  // The optional keeps the locale until the test ends, so both starts and the solve run under it.
  // For the right hand it stays empty.
  if (GetParam() == Hand::kLeft) locale.emplace();
  Host host({.hand = vx_sim::other_hand(GetParam(), 1.1)});
  const CapturedStderr log;
  ASSERT_TRUE(host.open());
  // Switched off before each of the three measurements, since errors measured with different
  // settings could not be compared.
  ASSERT_EQ(vx_sdk_set_pinch_enabled(host.glove(), 0), VX_SDK_OK);
  const double default_error_mm = moving_hand_error_mm(host);

  record_all(host);
  ASSERT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_OK);
  const double calibrated_error_mm = moving_hand_error_mm(host);
  if (checks_figures()) {
    EXPECT_LT(calibrated_error_mm, default_error_mm);
  }
  // Begins as -1, which is neither on nor off, so the check cannot pass on a value that the call
  // never wrote. The solve must leave the host's setting at 0.
  int32_t pinch = -1;
  EXPECT_EQ(vx_sdk_get_pinch_enabled(host.glove(), &pinch), VX_SDK_OK);
  EXPECT_EQ(pinch, 0);

  // Replaces the running handle, so what the tracker now knows of the hand can only come from the
  // profile that the solve stored.
  ASSERT_TRUE(host.open());
  ASSERT_EQ(vx_sdk_set_pinch_enabled(host.glove(), 0), VX_SDK_OK);
  const double restarted_error_mm = moving_hand_error_mm(host);
  if (checks_figures()) {
    // With 1.2 mm after the solve, 0.7 to 1.7 mm would pass after the restart.
    EXPECT_NEAR(restarted_error_mm, calibrated_error_mm, 0.5);
  }
  {
    // The inner capture takes the lines of the refused start, so `log` must still be empty at the
    // end.
    const VerboseStderr verbose;
    EXPECT_FALSE(host.open(GetParam() == Hand::kLeft ? VX_SDK_HAND_RIGHT : VX_SDK_HAND_LEFT));
    EXPECT_THAT(verbose.text(),
                AllOf(HasSubstr("hand tracker refused " + host.profile.native()),
                      HasSubstr(fmt::format("not for a {} hand", GetParam() == Hand::kLeft ? "right" : "left"))));
  }
  EXPECT_EQ(log.text(), "");
  std::cout << "fingertips: " << default_error_mm << " mm RMS by default, " << calibrated_error_mm << " calibrated\n";
}

// Spoils one recording at a time and puts the good one back after the solve, so each failure has a
// single cause and the last solve can succeed. Neither the profile nor the running tracker may
// change in between.
TEST(FailedCalibration, ChangesNothingAndCanBeMadeUpFor) {
  Host host({.hand = vx_sim::other_hand(Hand::kRight, 1.1)});
  ASSERT_TRUE(host.open());
  ASSERT_EQ(vx_sdk_set_pinch_enabled(host.glove(), 0), VX_SDK_OK);
  const double default_error_mm = moving_hand_error_mm(host);
  record_all(host);
  // Written after the start, so the tracker never loads it. It is no valid profile, and the last
  // solve must succeed in spite of it.
  write_text(host.profile, "the old profile");
  const auto archive_of = [&](int32_t gesture) {
    return host.param_dir / "sdk_calib" / (std::string(vx_sim::kGestureNames[gesture - 1]) + ".npz");
  };
  // The developer's log says why, and which gesture to record again.
  std::optional<VerboseStderr> log;
  // The log begins after the spoiling, so it holds only what the solve wrote, and it is left open
  // for the caller to read. `emplace` ends the previous capture before it begins the next.
  const auto solve_with_spoilt = [&](int32_t gesture, auto spoil) {
    const fs::path archive = archive_of(gesture);
    const std::string good = read_text(archive);
    spoil(gesture, archive);
    log.emplace();
    const int32_t result = vx_sdk_calib_solve(host.glove());
    write_text(archive, good);
    return result;
  };
  // The path goes unused, because recording the gesture again overwrites its archive.
  const auto performed_as = [&](const vx_sim::Motion& motion) {
    return [&host, motion](int32_t gesture, const fs::path&) { record(host, gesture, motion); };
  };

  const vx_sim::Motion shaky = vx_sim::shaky(gesture_motion(host, VX_SDK_GESTURE_OPEN_STATIC));
  EXPECT_EQ(solve_with_spoilt(VX_SDK_GESTURE_OPEN_STATIC, performed_as(shaky)), VX_SDK_STAGE_FAILED);
  EXPECT_THAT(log->text(), AllOf(HasSubstr("feed_stage12 (open_static, fist_static) failed (stage failed)"),
                                 HasSubstr("the hand shook too much"), HasSubstr("手晃动太大")));
  // Open hand and fist are fitted in one stage, so the message names both although only the fist
  // is wrong.
  EXPECT_EQ(solve_with_spoilt(VX_SDK_GESTURE_FIST_STATIC, performed_as(vx_sim::unclosed_fist())), VX_SDK_STAGE_FAILED);
  EXPECT_THAT(log->text(), HasSubstr("feed_stage12 (open_static, fist_static) failed "));
  const auto deleted = [](int32_t, const fs::path& archive) { fs::remove(archive); };
  // A missing recording is a wrong state, unlike one that is there but does not fit, which fails
  // its stage.
  EXPECT_EQ(solve_with_spoilt(VX_SDK_GESTURE_PINCH_LITTLE, deleted), VX_SDK_WRONG_STATE);
  EXPECT_THAT(log->text(), AllOf(HasSubstr("pinch_thumb_pinky is gone"),
                                 HasSubstr(archive_of(VX_SDK_GESTURE_PINCH_LITTLE).native() + ": no such file")));

  ASSERT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_REPEATED_FIST), VX_SDK_OK);
  log.emplace();
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_WRONG_STATE);
  EXPECT_THAT(log->text(), HasSubstr("a gesture is being recorded"));
  log.reset();
  // Gives the recording some samples. A stop without any fails too, and would hide what the full
  // disk does.
  host.watch(0.2);
  {
    // The solve gets as far as writing the profile, which shows that the stop that failed has left
    // the earlier archive of the repeated fist usable.
    const FullDisk full_disk(1000);
    EXPECT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_FAILED);
    log.emplace();
    EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_FAILED);
    EXPECT_THAT(log->text(), HasSubstr("cannot write the hand profile " + host.profile.native()));
    log.reset();
  }

  EXPECT_EQ(read_text(host.profile), "the old profile");
  const double still_error_mm = moving_hand_error_mm(host);
  if (checks_figures()) {
    EXPECT_NEAR(still_error_mm, default_error_mm, 0.5) << "the default calibration still tracks";
  }
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_OK) << "with the good recordings, which are all still there";
}

// A glove whose profile holds another wearer's hand, put on by a wearer whose hand is the default one. No fit meets
// the coils much better than the default does, but that is no failure: the wearer is given whichever meets them best,
// is not asked to record again, and the other wearer's profile goes.
TEST(DefaultWearer, IsGivenAProfileAtLeastAsGoodAsTheDefaultInPlaceOfAnotherWearers) {
  Host other({.hand = vx_sim::other_hand(Hand::kRight, 1.1)});
  ASSERT_TRUE(other.open());
  record_all(other);
  ASSERT_EQ(vx_sdk_calib_solve(other.glove()), VX_SDK_OK);
  other.close();
  // Kept as text, because `host` takes over the path below and its solve overwrites this very
  // file.
  const std::string others_profile = read_text(other.profile);

  Host host;
  // This host has no profile yet, so the start gives the default calibration to compare with.
  ASSERT_TRUE(host.open());
  ASSERT_EQ(vx_sdk_set_pinch_enabled(host.glove(), 0), VX_SDK_OK);
  const double default_error_mm = moving_hand_error_mm(host);
  host.profile = other.profile;
  ASSERT_TRUE(host.open());
  ASSERT_EQ(vx_sdk_set_pinch_enabled(host.glove(), 0), VX_SDK_OK);
  const double stale_error_mm = moving_hand_error_mm(host);
  record_all(host);
  {
    const VerboseStderr log;
    ASSERT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_OK);
    EXPECT_THAT(log.text(),
                HasSubstr("calib_solve: stored " + host.profile.native() + " for the right hand, keeping the "));
    EXPECT_THAT(log.text(), HasSubstr("default "));
    EXPECT_THAT(log.text(), HasSubstr("previous "));
    EXPECT_THAT(log.text(), testing::Not(HasSubstr("请重录")));
  }
  EXPECT_NE(read_text(host.profile), others_profile);
  const double calibrated_error_mm = moving_hand_error_mm(host);
  if (checks_figures()) {
    EXPECT_LT(calibrated_error_mm, stale_error_mm);
    // Two runs of the same calibration track the flexing fingers this much apart.
    EXPECT_LT(calibrated_error_mm, default_error_mm + 0.5);
  }
  std::cout << "fingertips: " << default_error_mm << " mm RMS by default, " << stale_error_mm
            << " with the other wearer's profile, " << calibrated_error_mm << " calibrated\n";
}

// The gestures are performed properly; it is the wearer's transmitter that sits wrongly, so the
// same recordings fail each solve. The first solve shows that no profile is created, the second
// that an existing one is left as it was.
TEST(FailedCalibration, OfAMisplacedTransmitterLeavesTheProfileAndTheTracker) {
  Host host({.hand = vx_sim::with_misplaced_transmitter(vx_sim::default_hand(Hand::kRight))});
  ASSERT_TRUE(host.open());
  ASSERT_EQ(vx_sdk_set_pinch_enabled(host.glove(), 0), VX_SDK_OK);
  const double error_mm = moving_hand_error_mm(host);
  record_all(host);
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_STAGE_FAILED);
  EXPECT_FALSE(fs::exists(host.profile));

  write_text(host.profile, "the old profile");
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_STAGE_FAILED);
  EXPECT_EQ(read_text(host.profile), "the old profile");
  const double still_error_mm = moving_hand_error_mm(host);
  if (checks_figures()) {
    EXPECT_NEAR(still_error_mm, error_mm, 0.5) << "the default calibration still tracks";
  }
}

}  // namespace
}  // namespace vx_test
