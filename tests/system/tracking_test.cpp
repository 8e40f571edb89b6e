// What a host sees of a moving hand.
#include <gmock/gmock.h>

#include <future>

#include "geometry/rotation.h"
#include "support/figures.h"
#include "support/host.h"
#include "support/numeric.h"
#include "support/process.h"

namespace vx_test {
namespace {

using testing::Each;
using testing::ElementsAre;
using vx::Hand;

constexpr double kSettleS = 1.0;
constexpr double kFingertipToleranceMm = 3.0;

using Tracking = BothHands;
INSTANTIATE_FOR_BOTH_HANDS(Tracking);

// Both motions begin at once, and the settling time is watched before the error is taken, so the
// start of tracking does not count towards it.
double moving_hand_error_mm(Host& host) {
  host.perform(vx_sim::turning(vx_sim::flexing_fingers()));
  host.watch(kSettleS);
  return host.fingertip_error_mm(3.0);
}

TEST(TwoGloves, AreTrackedFromTwoThreadsAndPulsedTogether) {
  const CapturedStderr log;
  Host left(Hand::kLeft);
  Host right(Hand::kRight);
  // Must be set before the threads below open the hosts. Each thread then touches only its own
  // Host.
  right.param_dir = left.param_dir;
  // NAN compares false with every number, so a host that did not open fails the EXPECT_LT below
  // instead of passing as a tiny error.
  const auto run = [](Host* host) { return host->open() ? moving_hand_error_mm(*host) : NAN; };
  auto left_error_mm = std::async(std::launch::async, run, &left);
  auto right_error_mm = std::async(std::launch::async, run, &right);
  // get() blocks, so both threads are done with their hosts before the pulse is switched on for
  // the two gloves together.
  for (auto* error_mm : {&left_error_mm, &right_error_mm}) {
    const double mean_mm = error_mm->get();
    if (checks_figures()) {
      EXPECT_LT(mean_mm, kFingertipToleranceMm);
    }
  }

  vx_sdk_set_pr_pulse(1);
  for (Host* host : {&left, &right}) EXPECT_TRUE(eventually([&] { return host->pty.glove()->pulse_count() >= 2; }));
  vx_sdk_set_pr_pulse(0);
  // MatchesRegex has to match the whole text: one gap line and nothing else, so any other captured
  // output fails the test too.
  EXPECT_THAT(log.text(), testing::MatchesRegex("AT\\+PR dual send gap [0-9]+\\.[0-9]{4} ms\n"));
}

TEST_P(Tracking, CoilsComeInTheTransmittersFrame) {
  Host host(GetParam());
  ASSERT_TRUE(host.open());
  host.watch(kSettleS);
  const vx_sdk_coil_frame frame = host.next_coil_frame();

  EXPECT_EQ(frame.hand, vx_sdk_hand(host.glove()));
  // Looked up by the frame's own sequence number, so a moving hand is compared with the truth of
  // the same sample.
  const vx_sim::Truth truth = host.truth(frame.device_seq);
  // Row 2 of world_from_tx is the world's z axis seen from the transmitter. With no tilt it is (0,
  // 0, 1), which gives (0, 0, 9.81), the reading of an accelerometer at rest.
  const Eigen::Vector3f up_mps2 = truth.world_from_tx.row(2).cast<float>() * 9.81F;
  EXPECT_LT((Eigen::Vector3f(frame.tx_acc) - up_mps2).norm(), 0.3);
  for (int channel = 0; channel < VX_SDK_CHANNEL_COUNT; ++channel) {
    const vx_sdk_coil_block& coil = frame.coils[channel];
    EXPECT_TRUE(near(Eigen::Vector3f(coil.position_mm).cast<double>(), truth.coils_mm[channel].position, 1.0));
    EXPECT_LT(vx::quat_angle_deg(vx::quat_from_wxyz(coil.orientation), truth.coils_mm[channel].orientation), 1.0);
    EXPECT_NEAR(Eigen::Vector3f(coil.acc).norm(), 9.81, 0.3);
    const Eigen::Vector3f acc_in_tx = vx::quat_from_wxyz(coil.orientation).cast<float>() * Eigen::Vector3f(coil.acc);
    // Two vectors of length 9.81 that differ by 1.0 are about 5.8 degrees apart.
    EXPECT_LT((acc_in_tx - up_mps2).norm(), 1.0) << "an IMU has its coil's axes, to a few degrees";
  }
  uint8_t valid[VX_SDK_CHANNEL_COUNT];
  ASSERT_EQ(vx_sdk_coil_valid(host.glove(), valid), VX_SDK_OK);
  EXPECT_THAT(valid, Each(1));
}

TEST_P(Tracking, PinchHandlingClosesANearPinch) {
  Host host(GetParam());
  ASSERT_TRUE(host.open());
  host.perform(vx_sim::near_pinch(vx_sim::default_hand(GetParam()), VX_SDK_INDEX, 4.0));
  const auto gap_mm = [&](int32_t pinch_on) {
    // Starts at a value that neither setting reads back as, so a getter that writes nothing is
    // noticed.
    int32_t setting = -1;
    EXPECT_EQ(vx_sdk_set_pinch_enabled(host.glove(), pinch_on), VX_SDK_OK);
    EXPECT_EQ(vx_sdk_get_pinch_enabled(host.glove(), &setting), VX_SDK_OK);
    EXPECT_EQ(setting, pinch_on != 0);
    host.watch(1.5);
    const vx_sdk_hand_frame frame = host.next_frame();
    return (fingertip_m(frame, VX_SDK_THUMB) - fingertip_m(frame, VX_SDK_INDEX)).norm() * vx::kMmPerM;
  };
  EXPECT_NEAR(gap_mm(0), 4.0, 1.0);
  // Any non-zero value switches the setting on and reads back as 1, hence 42.
  EXPECT_LT(gap_mm(42), 2.0);
}

TEST_P(Tracking, ADisturbedFingerIsMarkedAndComesBack) {
  Host host(GetParam());
  ASSERT_TRUE(host.open());
  // The two hands take different guard settings, so the parameterised runs cover both 1 and 2.
  ASSERT_EQ(vx_sdk_set_mag_guard(host.glove(), GetParam() == Hand::kLeft ? 1 : 2), VX_SDK_OK);
  host.perform(vx_sim::flexing_fingers());
  host.watch(kSettleS);
  uint8_t interference[VX_SDK_CHANNEL_COUNT];
  float confidence[VX_SDK_CHANNEL_COUNT];
  const auto look_after = [&](double seconds) {
    host.watch(seconds);
    // One sum checks both calls, which relies on VX_SDK_OK being zero.
    return vx_sdk_coil_interference(host.glove(), interference) + vx_sdk_coil_confidence(host.glove(), confidence);
  };

  host.pty.glove()->wearer().disturb(VX_SDK_MIDDLE);
  ASSERT_EQ(look_after(0.5), VX_SDK_OK);
  EXPECT_THAT(interference, ElementsAre(0, 0, 1, 0, 0, 0));
  EXPECT_LT(confidence[VX_SDK_MIDDLE], 0.2);

  host.pty.glove()->wearer().restore(VX_SDK_MIDDLE);
  ASSERT_EQ(look_after(3.0), VX_SDK_OK);
  EXPECT_THAT(interference, Each(0));
  EXPECT_THAT(confidence, Each(testing::Gt(0.85)));
  const double error_mm = host.fingertip_error_mm(1.0);
  if (checks_figures()) {
    EXPECT_LT(error_mm, kFingertipToleranceMm);
  }
}

TEST_P(Tracking, TheForearmFrameFollowsTheWristModule) {
  Host host(GetParam());
  ASSERT_TRUE(host.open());
  const auto palm_attitude = [&](double wrist_flexion_deg) {
    vx_sim::Posture posture = vx_sim::relaxed();
    posture.wrist_flexion_deg = wrist_flexion_deg;
    host.perform(vx_sim::hold(posture));
    host.watch(1.5);
    vx_sdk_forearm_frame frame{};
    EXPECT_EQ(vx_sdk_forearm_root(host.glove(), &frame), VX_SDK_OK);
    EXPECT_EQ(frame.forearm_valid, 1);
    return vx::quat_from_wxyz(frame.orientation[1]);
  };
  const Eigen::Quaterniond straight = palm_attitude(0);
  // Flexion takes the fingertips toward -z. They lie along y of a left hand and along -y of a right one.
  const Eigen::Quaterniond flexion(vx::euler_deg_to_rotation({GetParam() == Hand::kLeft ? -30.0 : 30.0, 0, 0}));
  // Multiplying on the left turns the palm about the x axis of the reference frame, not its own.
  // For a left hand, -30 degrees takes +y to (0, 0.87, -0.5); for a right hand, +30 takes -y to
  // (0, -0.87, -0.5). Both tip toward -z.
  EXPECT_LT(vx::quat_angle_deg(palm_attitude(30), flexion * straight), 1.5);
}

}  // namespace
}  // namespace vx_test
