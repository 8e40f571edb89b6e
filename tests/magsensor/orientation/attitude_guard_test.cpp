/*
 * Tests the fallback from the magnetic attitude to the IMU attitude when the magnetic one cannot
 * be relied on. AttitudeGuardState compares the two in each frame, keeps a reference while they
 * are good, and supplies a correction that avoids a jump when the source changes.
 * InterferenceCheck, tested last, gives a per-frame verdict on disturbance from tilt and turning
 * rate. Both carry state from frame to frame, so the order of the steps within a test matters.
 */
#include "magsensor/orientation/attitude_guard.h"

#include <gmock/gmock.h>

#include "magsensor/orientation/interference_check.h"
#include "rigid_pair.h"

namespace velmora_magsensor {
namespace {

using Eigen::Quaterniond;

constexpr double kGoodFit = 0.01;   // Confidence 0.99.
constexpr double kFairFit = 0.031;  // 0.912: too good to engage the guard, too poor to release it.
constexpr double kPoorFit = 0.042;  // 0.85.

class AttitudeGuard : public testing::Test {
 protected:
  /// One frame with both attitudes turned about x. Returns the angle that is put out.
  double step(double magnetic_deg, double imu_deg, double error, bool interfered = false, double rate_dps = 10) {
    guard.attitudeGuard({turn_about_x(magnetic_deg), turn_about_x(imu_deg), output, interfered, error, rate_dps},
                        {log, vx::kIndex, ++frame});
    // The correction is applied to whichever source the guard has chosen, and the result goes back
    // in as the previous output of the next frame.
    output = guard.correction().apply_heading_correction(turn_about_x(guard.active() ? imu_deg : magnetic_deg));
    return vx::rotation_to_euler_deg(vx::quat_to_rotation(*output)).x();
  }

  AttitudeGuardState guard;
  StatusLog log;
  uint32_t frame = 0;
  std::optional<Quaterniond> output;
};

TEST_F(AttitudeGuard, EngagesOnInterferenceOnceItHasAReference) {
  step(0, 0, kGoodFit, true);
  EXPECT_FALSE(guard.active());
  step(20, 18, kGoodFit);
  // The output first stays at the 20 degrees already shown, then closes the 2 degree gap to the
  // IMU. The logged 7.0 is 27 - 20, as the IMU has not moved since the reference.
  EXPECT_NEAR(step(27, 18, kGoodFit, true), 20, 1e-9);
  EXPECT_NEAR(step(27, 18, kGoodFit, true), 18, 1e-9);
  EXPECT_THAT(log.lines(), testing::ElementsAre("CH1 | 姿态保护开始 | 置信度=0% 磁偏差=7.0°"));
}

TEST_F(AttitudeGuard, EngagesOnTheThirdFrameInARowInWhichAPoorFitStrays) {
  step(0, 0, kGoodFit);
  double magnetic_deg = 8;
  double imu_deg = 0;
  const auto stray_twice = [&] {
    for (int i = 0; i < 2; ++i) step(magnetic_deg += 1, imu_deg += 0.2, kPoorFit);
    EXPECT_FALSE(guard.active());
  };
  stray_twice();
  // Each single step between the pairs breaks one condition: fast rotation here, then a fair fit,
  // a magnetic change of only 0.2 degrees, and an IMU that turns along. Had it counted as the
  // third frame, the guard would be active at the next check.
  step(magnetic_deg += 1, imu_deg, kPoorFit, false, 30);
  stray_twice();
  step(magnetic_deg += 1, imu_deg, kFairFit);
  stray_twice();
  step(magnetic_deg += 0.2, imu_deg, kPoorFit);
  stray_twice();
  step(magnetic_deg += 1, imu_deg += 1.1, kPoorFit);
  stray_twice();
  step(magnetic_deg + 1, imu_deg, kPoorFit);
  EXPECT_TRUE(guard.active());
}

TEST_F(AttitudeGuard, ItsReferenceFollowsDriftButNeitherAJumpNorAPoorFit) {
  // Steps of 2.9 degrees are followed up to 5.8, but the 3.1 to 8.9 is not. Nor is the poor fit at
  // 7, so the deviation at 10 is 10 - 5.8 = 4.2.
  for (const double magnetic_deg : {0.0, 2.9, 5.8, 8.9}) step(magnetic_deg, 0, kGoodFit);
  step(7, 0, kPoorFit);
  step(10, 0, kGoodFit, true);
  EXPECT_THAT(log.lines(), testing::ElementsAre(testing::EndsWith("磁偏差=4.2°")));
}

TEST_F(AttitudeGuard, LetsGoSmoothlyAfterSixtyGoodFramesInARow) {
  step(0, 0, kGoodFit);
  step(0, 0, kGoodFit, true);
  for (int i = 0; i < 59; ++i) step(32, 0, kGoodFit);
  // One fair frame sends the count back to zero, so another 59 good frames are still not enough.
  step(32, 0, kFairFit);
  for (int i = 0; i < 59; ++i) EXPECT_NEAR(step(32, 0, kGoodFit), 0, 1e-9);
  // The gap to the magnetic 32 degrees shrinks from 27 to 16 to 5 to 0, by at most 11 degrees a
  // frame after the first.
  for (const double expected_deg : {5, 16, 27, 32, 32}) EXPECT_NEAR(step(32, 0, kGoodFit), expected_deg, 1e-9);
  EXPECT_FALSE(guard.active());
}

TEST(InterferenceCheck, CountsTiltButNotHeadingAndSuspendsJudgementWhileFast) {
  const RigidPair pair(50);
  InterferenceCheck check;
  ChannelRates rates;
  const auto verdicts = [&](int frames, double tilt_deg, double rate_dps = 0) {
    std::string text;
    for (int i = 0; i < frames; ++i) {
      rates.rx.update(Eigen::Vector3d(rate_dps, 0, 0));
      rates.tx.update(Eigen::Vector3d::Zero());
      const bool disturbed =
          check.vqfInterferenceCheck(turn_about_x(tilt_deg) * pair.true_attitude(), pair.bank.quat6D(pair.kChannel),
                                     pair.bank.alignment(pair.kChannel), rates);
      text += disturbed ? 'X' : '.';
    }
    return text;
  };
  // The 50 degree heading error of the pair is present throughout and does not count; a tilt of 14
  // degrees is tolerated.
  EXPECT_EQ(verdicts(5, 14), ".....");
  EXPECT_EQ(verdicts(4, 17), "..XX");
  // The tilt is gone, but while the sensor turns fast the old verdict stands. It clears only at
  // the eighth slow frame below.
  EXPECT_EQ(verdicts(4, 0, 300), "XXXX");
  EXPECT_EQ(verdicts(9, 0), "XXXXXXX..");
}

}  // namespace
}  // namespace velmora_magsensor
