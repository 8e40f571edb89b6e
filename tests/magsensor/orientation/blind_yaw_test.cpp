#include "magsensor/orientation/blind_yaw.h"

#include <gmock/gmock.h>

#include "magsensor/orientation/rigid_segment.h"
#include "rigid_pair.h"

namespace velmora_magsensor {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using testing::ElementsAre;
using testing::HasSubstr;

/// Waves the pair about until `count` samples have been gathered.
void gather(BlindYaw& blind_yaw, RigidPair& pair, size_t count, const Vector3d& amplitude_deg = {30, 30, 30}) {
  while (blind_yaw.size() < count) {
    const Eigen::Array3d phase = Eigen::Array3d(5, 7, 4) * pair.frame / kSampleRateHz;
    pair.move_to(vx::euler_deg_to_rotation(amplitude_deg.array() * phase.sin()));
    blind_yaw.add({*pair.bank.quat6D(RigidPair::kChannel), pair.rx_rate_dps, pair.tx_rate_dps, pair.frame});
  }
}

bool finish(BlindYaw& blind_yaw, RigidPair& pair) {
  return blind_yaw.finish_segment(pair.frame, pair.bank, RigidPair::kChannel, pair.log());
}

TEST(BlindYaw, FindsTheHeadingFromRigidMotionAlone) {
  for (const double error_deg : {-0.2, 23.4, -67.7, 89.0}) {
    RigidPair pair(error_deg);
    BlindYaw blind_yaw;
    gather(blind_yaw, pair, 200);
    EXPECT_TRUE(finish(blind_yaw, pair)) << error_deg;
    EXPECT_LT(pair.attitude_error_deg(), 0.051) << error_deg;
    EXPECT_EQ(blind_yaw.size(), 0U);
  }
}

TEST(BlindYaw, GathersOverSeveralSegmentsWithinTwentySeconds) {
  RigidPair pair(30);
  BlindYaw blind_yaw;
  gather(blind_yaw, pair, 199);
  EXPECT_FALSE(finish(blind_yaw, pair));
  EXPECT_THAT(pair.status.lines(), ElementsAre("CH1 | 刚体段结束，盲标定累计 199/200（跨段凑满，窗≤20s）"));

  gather(blind_yaw, pair, 200);
  const uint32_t oldest = pair.frame - 199;
  BlindYaw too_late = blind_yaw;
  pair.frame = oldest + 2401;
  EXPECT_FALSE(finish(too_late, pair));
  pair.frame = oldest + 2400;
  EXPECT_TRUE(finish(blind_yaw, pair));
}

TEST(BlindYaw, WaitsForMotionAboutEveryAxis) {
  RigidPair pair(30);
  BlindYaw blind_yaw;
  gather(blind_yaw, pair, 200, {30, 0, 0});
  EXPECT_FALSE(finish(blind_yaw, pair));
  EXPECT_EQ(blind_yaw.size(), 200U);
  EXPECT_THAT(pair.status.lines(), ElementsAre(HasSubstr("分轴激励不足")));
}

TEST(BlindYaw, DropsSamplesThatNoHeadingExplainsOrThatChangeNothing) {
  for (const auto& [error_deg, reason] : {std::pair(175.0, "代价过大"), std::pair(0.03, "刚体盲标定无效")}) {
    RigidPair pair(error_deg);
    BlindYaw blind_yaw;
    gather(blind_yaw, pair, 200);
    EXPECT_FALSE(finish(blind_yaw, pair));
    EXPECT_EQ(blind_yaw.size(), 0U);
    EXPECT_THAT(pair.status.lines(), ElementsAre(HasSubstr(reason)));
  }
}

TEST(RigidSegment, FreezesTheAttitudeAndBlendsBackInTwentyFrames) {
  RigidSegmentState segment;
  const auto step = [&](bool rigid, double live_deg, double current_output_deg = 0) {
    const ImuAttitude live = {.quat = turn_about_x(live_deg), .valid = true};
    segment.follow(rigid, live);
    const Quaterniond output = segment.next_output(live, turn_about_x(current_output_deg)).value();
    return vx::rotation_to_euler_deg(vx::quat_to_rotation(output)).x();
  };
  EXPECT_NEAR(step(false, 5), 5, 1e-9);
  EXPECT_NEAR(step(true, 10), 10, 1e-9);
  EXPECT_NEAR(step(true, 30), 10, 1e-9);
  for (int frame = 1; frame <= 20; ++frame) EXPECT_NEAR(step(false, 50), 10 + 2 * frame, 1e-9);
  EXPECT_NEAR(step(false, 60), 60, 1e-9);

  // A segment that interrupts the blend freezes what is being put out.
  step(true, 60);
  step(false, 80);
  EXPECT_NEAR(step(true, 80, 61), 61, 1e-9);
  EXPECT_NEAR(step(true, 85, 85), 61, 1e-9);
}

}  // namespace
}  // namespace velmora_magsensor
