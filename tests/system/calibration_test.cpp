// The guided calibration, from the first gesture to the next day's start.
#include <gmock/gmock.h>

#include <iostream>

#include "sim/gestures.h"
#include "support/host.h"
#include "support/process.h"

namespace vx_test {
namespace {

namespace fs = std::filesystem;
using vx::Hand;

void record(Host& host, int32_t gesture, vx_sim::Motion motion) {
  host.perform(std::move(motion));
  host.watch(vx_sim::kSettleS);
  ASSERT_EQ(vx_sdk_calib_start(host.glove(), gesture), VX_SDK_OK);
  host.watch(vx_sdk_calib_suggested_seconds(gesture));
  ASSERT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_OK);
}

vx_sim::Motion gesture_motion(Host& host, int32_t gesture) {
  return vx_sim::gesture(host.pty.glove()->wearer().hand(), vx_sim::kGestureNames.at(gesture - 1)).value();
}

void record(Host& host, int32_t gesture) { record(host, gesture, gesture_motion(host, gesture)); }

double moving_hand_error_mm(Host& host) {
  host.perform(vx_sim::flexing_fingers());
  host.watch(vx_sim::kSettleS);
  return host.fingertip_error_mm(2.0);
}

using Calibration = BothHands;
INSTANTIATE_FOR_BOTH_HANDS(Calibration);

TEST_P(Calibration, FitsTheWearerAtOnceAndForLaterStarts) {
  // The left hand is calibrated in Germany, where a careless reader takes "0.05" for 0.
  std::optional<DecimalCommaLocale> locale;
  if (GetParam() == Hand::kLeft) locale.emplace();
  Host host({.hand = vx_sim::other_hand(GetParam(), 1.1)});
  const CapturedStderr log;
  ASSERT_TRUE(host.open());
  ASSERT_EQ(vx_sdk_set_pinch_enabled(host.glove(), 0), VX_SDK_OK);
  const double default_error_mm = moving_hand_error_mm(host);

  for (int32_t gesture = 1; gesture <= VX_SDK_GESTURE_COUNT; ++gesture) record(host, gesture);
  ASSERT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_OK);
  const double calibrated_error_mm = moving_hand_error_mm(host);
  EXPECT_LT(calibrated_error_mm, default_error_mm);
  int32_t pinch = -1;
  EXPECT_EQ(vx_sdk_get_pinch_enabled(host.glove(), &pinch), VX_SDK_OK);
  EXPECT_EQ(pinch, 0);

  ASSERT_TRUE(host.open());
  ASSERT_EQ(vx_sdk_set_pinch_enabled(host.glove(), 0), VX_SDK_OK);
  EXPECT_NEAR(moving_hand_error_mm(host), calibrated_error_mm, 0.5);
  EXPECT_EQ(log.text(), "");
  std::cout << "fingertips: " << default_error_mm << " mm RMS by default, " << calibrated_error_mm << " calibrated\n";
}

/// The gestures that come after a stage that fails are never read, so a moment of each will do.
void record_only_the_still_gestures(Host& host) {
  record(host, VX_SDK_GESTURE_OPEN_STATIC);
  record(host, VX_SDK_GESTURE_FIST_STATIC);
  for (int32_t gesture = VX_SDK_GESTURE_REPEATED_FIST; gesture <= VX_SDK_GESTURE_COUNT; ++gesture) {
    ASSERT_EQ(vx_sdk_calib_start(host.glove(), gesture), VX_SDK_OK);
    host.next_frame();
    ASSERT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_OK);
  }
}

TEST(FailedCalibration, ChangesNothing) {
  Host host;
  ASSERT_TRUE(host.open());
  record_only_the_still_gestures(host);
  write_text(host.profile, "the old profile");

  record(host, VX_SDK_GESTURE_FIST_STATIC, vx_sim::unclosed_fist());
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_STAGE_FAILED);
  record(host, VX_SDK_GESTURE_OPEN_STATIC, vx_sim::shaky(gesture_motion(host, VX_SDK_GESTURE_OPEN_STATIC)));
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_STAGE_FAILED);

  const fs::path archive = host.param_dir / "sdk_calib/thumb_motion.npz";
  const std::string recording = read_text(archive);
  ASSERT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_THUMB_MOTION), VX_SDK_OK);
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_WRONG_STATE);
  host.watch(0.2);
  {
    const FullDisk full_disk(1000);
    EXPECT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_FAILED);
  }
  EXPECT_EQ(read_text(archive), recording);
  fs::remove(archive);
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_WRONG_STATE);

  EXPECT_EQ(read_text(host.profile), "the old profile");
  EXPECT_LT(moving_hand_error_mm(host), 3.0);
}

TEST(FailedCalibration, OfAMisplacedTransmitterWritesNoProfile) {
  Host host({.hand = vx_sim::with_misplaced_transmitter(vx_sim::default_hand(Hand::kRight))});
  ASSERT_TRUE(host.open());
  record_only_the_still_gestures(host);
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_STAGE_FAILED);
  EXPECT_FALSE(fs::exists(host.profile));
}

}  // namespace
}  // namespace vx_test
