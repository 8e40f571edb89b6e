/*
 * Checks that a coil is told apart from its mirror image, the point opposite it through the
 * origin, which gives the same coupling. The rule is first tried alone on a table of positions. A
 * whole simulated glove is then fed the couplings of two coils above the hand. Last, a single
 * tracker is stepped directly, with a stored position that decides between the two images.
 */
#include "magsensor/runtime/hemisphere.h"

#include <gtest/gtest.h>

#include "magsensor/runtime/fused_tracking.h"
#include "support/numeric.h"
#include "worn_glove.h"

namespace velmora_magsensor {
namespace {

using Eigen::Vector3d;
using vx::Hand;
using vx_test::near;

// The two thumb rows share one position and differ only in the hand, so the thumb's rule has to
// depend on it. The index rows sit close to the limits: at z = 3, y = 5 is wrong while y = 10 is
// not.
TEST(Hemisphere, ThumbFingersAndWristEachHaveTheirRule) {
  const struct {
    int channel;
    Hand hand;
    Vector3d position_mm;
    bool wrong;
  } cases[] = {
      {vx::kIndex, Hand::kRight, {0, 5, 3}, true},    {vx::kIndex, Hand::kRight, {0, 10, 3}, false},
      {vx::kIndex, Hand::kRight, {0, -70, 0}, false}, {vx::kIndex, Hand::kRight, {0, -71, -5}, true},
      {vx::kThumb, Hand::kRight, {5, 0, 15}, true},   {vx::kThumb, Hand::kLeft, {5, 0, 15}, false},
      {vx::kWrist, Hand::kRight, {0, 0, -30}, true},  {vx::kWrist, Hand::kRight, {0, -80, 30}, false},
  };
  // The pointer difference prints the index of the failing row.
  for (const auto& c : cases) EXPECT_EQ(in_wrong_hemisphere(c.channel, c.hand, c.position_mm), c.wrong) << &c - cases;
}

// The search prefers the palm's side, so it finds the mirror images of these two.
TEST(Hemisphere, ACoilAboveTheHandIsTurnedOverFromItsFirstPoseOn) {
  const std::pair<int, Vector3d> coils[] = {{vx::kIndex, {-20, 95, 35}}, {vx::kWrist, {5, -80, 35}}};
  for (const bool with_imu : {true, false}) {
    vx_sim::GloveParams params;
    for (vx_sim::ReceiverParams& receiver : params.receivers) receiver.imu_calibrated = with_imu;
    WornGlove glove(Hand::kRight, params);
    glove.wearer.perform(vx_sim::turning(vx_sim::hold(vx_sim::relaxed())), 0);
    glove.tamper = [&](vx_sim::Sample& sample) {
      for (const auto& [channel, position_mm] : coils) {
        sample.receivers[channel].coupling =
            vx_sim::coupling(params.transmitter, params.receivers[channel], {.translation = position_mm});
      }
    };
    for (int sample = 0; sample < 40; ++sample) {
      glove.read();
      for (const auto& [channel, position_mm] : coils) {
        const ChannelPose& pose = glove.latest.channels[channel];
        // A missing pose is excused only in the first 15 samples, but a pose that is there must
        // already be on the true side. A mirror image shown for even one frame fails.
        ASSERT_TRUE(pose.valid ? near(pose.position, position_mm, 1) : testing::AssertionResult(sample < 15))
            << "channel " << channel << ", sample " << sample << ", IMU " << with_imu;
      }
    }
  }
}

TEST(Hemisphere, AfterInterferenceTheImageNearerToTheLastPositionWins) {
  const vx_sim::GloveParams params;
  const ChannelModelParams model =
      parse_channel_model(split_lines(vx_sim::channel_text(params.transmitter, params.receivers[vx::kIndex])));
  const Vector3d position_mm(-35, 60, -57);
  vx::PerChannel<CouplingMatrix> couplings;
  couplings.fill(
      vx_sim::coupling(params.transmitter, params.receivers[vx::kIndex], {.translation = position_mm}).transpose());
  const PerImu<ImuBlock> no_imus;
  const FrameInput input = {{}, couplings, no_imus};

  // The mirror image has to be nearer by more than 3 mm.
  for (const auto& [toward_mirror_mm, sign] : {std::pair(1.4, 1), std::pair(1.6, -1)}) {
    ImuStage imus;
    StatusLog log;
    FusedTracking tracking(vx::kIndex, Hand::kRight, model, imus, log);
    PositionStore positions;
    // The position is 89.9 mm from the origin. Stored 1.4 mm toward the mirror image, the last
    // position is 91.3 mm from the coil and 88.5 mm from the image; that 2.8 mm advantage is too
    // small, so the true side stays. With 1.6 mm it is 3.2 mm, and the image wins.
    positions.store_measured(-toward_mirror_mm * position_mm.normalized(), 0);
    SearchBudget budget;
    for (int sample = 0; sample < 20; ++sample) tracking.measure(input, budget, positions, false);

    const Measurement resumed = tracking.measure(input, budget, positions, true).value();
    EXPECT_TRUE(resumed.reanchored);
    EXPECT_TRUE(near(resumed.position_mm.value(), sign * position_mm, 0.1));
  }
}

}  // namespace
}  // namespace velmora_magsensor
