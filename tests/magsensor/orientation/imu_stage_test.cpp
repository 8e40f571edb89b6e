/*
 * Drives the IMU stage with constant readings of a transmitter and a ring receiver, and the
 * rigidity detector with made-up pairs of rates. The fixture's blocks are the input of each
 * sample, so a test changes an entry, feeds some samples and then reads the stage's rates,
 * attitudes or log. Zero biases, windows and attitudes build up inside the stage, which makes the
 * exact sample counts matter. The detector tests use no fixture and depend on one detector that
 * lives through the whole test.
 */
#include "magsensor/orientation/imu_stage.h"

#include <gmock/gmock.h>

#include <functional>

#include "support/numeric.h"

namespace velmora_magsensor {
namespace {

using Eigen::Vector3d;
using vx_test::near;

class Imus : public testing::Test {
 protected:
  Imus() {
    model.imu_R_ic.setIdentity();
    model.has_imu_R_ic = true;
    model.imu_acc_scale = {0, 1, 2};  // A scale of zero stands for one.
    model.imu_acc_bias = {0.02, 0, 0.5};
    model.imu_gyro_bias = {5, 0, 0};
    stage.add_channel(vx::kRing, model);
    // Taking the model's gyro bias of 5 off 5.25 leaves (0.25, 0.5, 0), which is the zero bias
    // that the log later reports for RX3. The accelerometer bias takes away the x part, so the
    // ring points straight up like the transmitter.
    blocks[vx::kRing] = {.acc_g = {0.02, 0, 2.5}, .gyro_dps = {5.25, 0.5, 0}, .valid = true};
    blocks[kTxImu] = {.acc_g = {0, 0, 1}, .gyro_dps = {0, 0, -0.5}, .valid = true};
  }

  void feed(int samples) {
    for (int i = 0; i < samples; ++i) stage.processImuSample(blocks, log, 0);
  }

  ChannelModelParams model;
  ImuStage stage;
  StatusLog log;
  PerImu<ImuBlock> blocks;
};

TEST_F(Imus, MeasuresEachZeroBiasOnceFromAnUnbrokenRest) {
  constexpr int kUntilWindowsAreFull = 9;
  // This is one sample short of the 209 that a measurement takes: 9 to fill the windows and 200 at
  // rest.
  feed(kUntilWindowsAreFull + 199);
  const ImuBlock resting =
      std::exchange(blocks[vx::kRing], {.acc_g = {0, 0, 2.5}, .gyro_dps = {0, 0, 0}, .valid = true});
  feed(1);
  EXPECT_TRUE(stage.zero_bias_dps(kTxImu));
  blocks[vx::kRing] = resting;
  // The ring starts over after its movement, windows included, and is again one sample short.
  feed(kUntilWindowsAreFull + 199);
  EXPECT_FALSE(stage.zero_bias_dps(vx::kRing));

  blocks[vx::kRing] = {};  // A missing sample is no movement.
  feed(1);
  blocks[vx::kRing] = resting;
  feed(1);
  EXPECT_TRUE(near(stage.rates(vx::kRing).rx.dps(), Vector3d::Zero(), 1e-12));

  // A steady 1 degree per second must stay visible after 300 samples. A second zero measurement
  // would absorb it.
  blocks[vx::kRing].gyro_dps.z() = 1;
  feed(300);
  EXPECT_TRUE(near(stage.rates(vx::kRing).rx.dps(), Vector3d::UnitZ(), 1e-12));
  EXPECT_THAT(log.lines(),
              testing::ElementsAre("自动零偏(TX) | gyro_bias_dps=[0.0000,0.0000,-0.5000] | 窗=200（仅一次）",
                                   "自动零偏(RX3) | gyro_bias_dps=[0.2500,0.5000,0.0000] | 窗=200（仅一次）"));
}

TEST_F(Imus, AnAttitudeNeedsTheTransmitterAReadingAndAnAlignment) {
  // The ring's own reading stays in place, so the transmitter is all that is lacking.
  const ImuBlock tx = std::exchange(blocks[kTxImu], {});
  feed(1);
  EXPECT_FALSE(stage.attitudes()[vx::kRing].valid);
  blocks[kTxImu] = tx;
  feed(1);
  EXPECT_TRUE(stage.attitudes()[vx::kRing].valid);
  // Both IMUs are upright, so the relative rotation is near identity. The vector part is near zero
  // for either sign of the quaternion.
  EXPECT_TRUE(near(stage.attitudes()[vx::kRing].quat.vec(), Vector3d::Zero(), 1e-4));

  // Not even with an accelerometer bias that makes something of its zeros.
  const ImuBlock rx = std::exchange(blocks[vx::kRing], {});
  feed(1);
  EXPECT_FALSE(stage.attitudes()[vx::kRing].valid);

  blocks[vx::kRing] = rx;
  model.Ric_tx(1, 2) = NAN;
  // Both IMUs have readings again, which leaves the NaN in the alignment as the reason for the
  // missing attitude.
  stage.add_channel(vx::kRing, model);
  feed(1);
  EXPECT_FALSE(stage.attitudes()[vx::kRing].valid);
}

TEST(RigidMotion, APairAtRestIsRigidFromItsThirtyFirstSample) {
  AutoCalState detector;
  for (int sample = 1; sample <= 40; ++sample) {
    // The rates differ about sixfold and do not vary, yet so slow a pair counts as resting and
    // therefore rigid. It does not earn the strong verdict.
    detector.update(0.3, 1.9);
    EXPECT_EQ(detector.rigid(), sample >= 31) << sample;
    EXPECT_FALSE(detector.strongly_rigid());
  }
}

TEST(RigidMotion, ComparesShapeAndSizeOfTheTwoRates) {
  // The wave runs from 20 to 100 with a period of about 10.5 samples. One sample of delay shifts
  // it by 34 degrees of phase, three by 103, so the shapes no longer match.
  const auto tx = [](int k) { return 60 + 40 * std::sin(0.6 * k); };
  const struct {
    const char* name;
    std::function<double(int)> rx;
    bool rigid, strong;
  } phases[] = {
      {"the same", tx, true, true},
      {"a sample late", [&](int k) { return tx(k - 1); }, true, true},
      {"a sample early", [&](int k) { return tx(k + 1); }, true, true},
      {"somewhat smaller", [&](int k) { return 0.85 * tx(k); }, true, false},
      {"much smaller", [&](int k) { return 0.7 * tx(k); }, false, false},
      {"the same again", tx, true, true},
      {"three samples late", [&](int k) { return tx(k - 3); }, false, false},
  };
  AutoCalState detector;
  int k = 0;
  for (const auto& phase : phases) {
    // The sample index runs on across phases, which keeps the transmitter's wave continuous. Sixty
    // samples give the detector time to forget the phase before.
    for (const int end = k + 60; k < end; ++k) detector.update(phase.rx(k), tx(k));
    EXPECT_EQ(detector.rigid(), phase.rigid) << phase.name;
    EXPECT_EQ(detector.strongly_rigid(), phase.strong) << phase.name;
  }
}

}  // namespace
}  // namespace velmora_magsensor
