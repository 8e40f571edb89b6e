/*
 * Simulates a coil and a transmitter that turn at constant rates and compares what the estimator
 * makes of their sensors with the orientation known from the simulation. `Rig::step` moves both
 * bodies, derives the inertial samples and the magnetic pose from them and makes one update. Tests
 * spoil the public fields between steps, and call `reset` again after changing `config`. The first
 * group covers starting, drift, stillness and gravity; the `Disturbance` group counts the samples
 * until the verdict changes.
 */
#include "magsensor/field/channel_estimator.h"

#include <gtest/gtest.h>

#include <functional>

#include "geometry/rotation.h"
#include "geometry/so3.h"
#include "support/numeric.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using vx_test::near;

constexpr int kRateHz = 120;

/// A coil and a transmitter that turn at given rates, with exact sensors unless a test spoils them.
struct Rig {
  // Mountings, scales and biases all differ from their neutral values, so a correction that is
  // left out or applied in the wrong frame shows up as an orientation error.
  Rig() {
    config.rate_hz = kRateHz;
    config.R_ic = kNominalImuRic * vx::euler_deg_to_rotation({3, -2, 4});
    config.R_tx_tilt = vx::euler_deg_to_rotation({-2, 3, 5});
    config.acc_scale = {1.02, 0.97, 1.01};
    config.acc_bias = {0.02, -0.03, 0.01};
    estimator.reset(config);
  }

  // The bodies turn before anything is measured, so that samples, magnetic pose and `truth()`
  // belong to the same instant. The increments multiply from the right, which makes the rates
  // those about each body's own axes; 10° per second is 0.083° per sample.
  ChannelEstimatorOutput step() {
    world_from_tx *= vx::so3_exp(tx_rate_dps * vx::kRadPerDeg / kRateHz);
    world_from_coil *= vx::so3_exp(coil_rate_dps * vx::kRadPerDeg / kRateHz);
    // The third row of the rotation is the world's upward axis seen from the coil, which is what
    // an accelerometer at rest shows in units of g. `R_ic` takes it to the axes of the IMU, where
    // scale and bias apply.
    const Vector3d rx_acc = config.R_ic * world_from_coil.row(2).transpose();
    const ImuSample rx{rx_acc.cwiseProduct(config.acc_scale) + config.acc_bias,
                       config.R_ic * (coil_rate_dps + rx_drift_dps)};
    // `R_tx_tilt` leads from the IMU to the transmitter, so its transpose is needed to make a
    // sample.
    const Matrix3d imu_from_tx = config.R_tx_tilt.transpose();
    const ImuSample tx{imu_from_tx * world_from_tx.row(2).transpose(), imu_from_tx * (tx_rate_dps + tx_drift_dps)};
    // The error multiplies from the left, so it turns about the transmitter's axes and not the
    // coil's.
    input.quaternion = vx::euler_deg_to_rotation(magnetic_error_deg) * truth();
    return estimator_update(estimator, input, rx, has_tx_imu ? std::optional(tx) : std::nullopt);
  }

  // Makes at least one step, even for a count of zero, since it has an output to return.
  ChannelEstimatorOutput run(int samples) {
    for (int i = 1; i < samples; ++i) step();
    return step();
  }

  /// The number of the first sample with that verdict; 0 if there is none in a second.
  int samples_until_disturbed_is(
      bool disturbed, const std::function<void(Rig&)>& each_sample = [](Rig&) {}) {
    for (int sample = 1; sample <= kRateHz; ++sample) {
      // Called before every step, so a function that adds something to the input makes it drift
      // further with each sample.
      each_sample(*this);
      if (step().disturbed == disturbed) return sample;
    }
    return 0;
  }

  // The coil's orientation as seen from the transmitter; the world drops out.
  Matrix3d truth() const { return world_from_tx.transpose() * world_from_coil; }
  double error_deg(const PoseRecord& pose) const { return vx::quat_angle_deg(pose.quat, Eigen::Quaterniond(truth())); }

  ChannelEstimatorConfig config;
  ChannelEstimator estimator;
  EstimatorPoseInput input{.position = {0.02, 0.07, -0.05}, .valid = true, .error = 0.01};
  Matrix3d world_from_tx = Matrix3d::Identity();
  Matrix3d world_from_coil = vx::euler_deg_to_rotation({-30, 10, 170});
  Vector3d coil_rate_dps{10, 0, 0};
  Vector3d tx_rate_dps = Vector3d::Zero();
  Vector3d rx_drift_dps = Vector3d::Zero();
  Vector3d tx_drift_dps = Vector3d::Zero();
  Vector3d magnetic_error_deg = Vector3d::Zero();
  bool has_tx_imu = true;
};

TEST(ChannelEstimator, StartsAtTheFirstPoseAndLimitsOnlyTheReportedPosition) {
  Rig rig;
  rig.config.R_att_rigid = vx::euler_deg_to_rotation({20, 0, 40});
  rig.estimator.reset(rig.config);
  rig.input = {.position = {0, 0.3, 0}};
  // Without a valid pose nothing starts, however many samples arrive, and the wait does not count
  // as a disturbance either.
  const ChannelEstimatorOutput waiting = rig.run(20);
  EXPECT_FALSE(waiting.initialised || waiting.disturbed);

  rig.input.valid = true;
  const ChannelEstimatorOutput first = rig.step();
  EXPECT_TRUE(first.initialised);
  EXPECT_LT(rig.error_deg(first), 1e-4);
  EXPECT_TRUE(near(first.position, Vector3d(0, 0.22, 0), 1e-12));
  // The limit of 0.22 applies to the output alone. The estimator itself goes on from the full 0.3.
  EXPECT_EQ(rig.estimator.position, rig.input.position);
}

TEST(ChannelEstimator, BothGyroscopesCarryTheOrientationWithoutAPose) {
  Rig rig;
  rig.coil_rate_dps = {40, -25, 10};
  rig.tx_rate_dps = {-15, 20, 30};
  rig.step();
  // A single pose starts the filter. For the next two seconds both bodies turn, so leaving out
  // either gyroscope would soon cost far more than half a degree.
  rig.input.valid = false;
  const ChannelEstimatorOutput out = rig.run(2 * kRateHz);
  EXPECT_LT(rig.error_deg(out), 0.5);
  EXPECT_NEAR(out.freshness, 0.8, 1e-12);
}

TEST(ChannelEstimator, LearnsBothGyroscopeBiases) {
  Rig rig;
  rig.rx_drift_dps = {0.08, -0.05, 0.06};
  rig.tx_drift_dps = {-0.4, 0.3, 0.5};
  // The transmitter rests in this part, so its gyroscope shows the bias directly. Drift is added
  // along the axes of the coil and the transmitter, which is why it can be compared with `b_rx`
  // and `b_tx` without another rotation.
  const ChannelEstimatorOutput out = rig.run(30 * kRateHz);
  EXPECT_TRUE(near(out.b_rx * vx::kDegPerRad, rig.rx_drift_dps, 0.02));
  EXPECT_TRUE(near(out.b_tx * vx::kDegPerRad, rig.tx_drift_dps, 0.01));

  // A transmitter that never rests shows its bias only through the magnetic orientation.
  rig.estimator.reset(rig.config);
  rig.tx_rate_dps = {0, 6, 4};
  EXPECT_TRUE(near(rig.run(60 * kRateHz).b_tx * vx::kDegPerRad, rig.tx_drift_dps, 0.1));
}

TEST(ChannelEstimator, HoldsThePoseWhileBothImusAreStill) {
  for (const bool gate : {true, false}) {
    Rig rig;
    rig.config.stillness_gate = gate;
    rig.estimator.reset(rig.config);
    rig.coil_rate_dps.setZero();
    const ChannelEstimatorOutput before = rig.run(10);
    // Both the position and the magnetic orientation now move although the gyroscopes report rest.
    // With the gate the earlier pose stays exactly as it was; without it the output follows both
    // changes.
    rig.input.position.x() += 0.003;
    rig.magnetic_error_deg = {0, 0, 3};
    const ChannelEstimatorOutput after = rig.run(60);
    EXPECT_EQ(after.still, gate);
    EXPECT_EQ(after.position, gate ? before.position : rig.input.position);
    EXPECT_NEAR(rig.error_deg(after), gate ? 0 : 3, gate ? 1e-4 : 0.5);
  }
}

TEST(ChannelEstimator, GravityCorrectsTheTiltOfAStillCoil) {
  for (const bool has_tx_imu : {true, false}) {
    Rig rig;
    // Otherwise the still coil's pose would be frozen and gravity could not act on it.
    rig.config.hold_when_still = false;
    rig.estimator.reset(rig.config);
    rig.has_tx_imu = has_tx_imu;
    rig.coil_rate_dps.setZero();
    rig.magnetic_error_deg = {4, 0, 0};
    rig.input.error = 0.025;  // Starts the filter, but is too poor to correct it.
    // For the first nine samples the wrong start of 4° stands unchanged; the following second
    // removes it. The error is about x, a tilt, and so visible to gravity.
    EXPECT_NEAR(rig.error_deg(rig.run(9)), 4, 1e-6);
    EXPECT_LT(rig.error_deg(rig.run(kRateHz)), 0.1) << has_tx_imu;
  }
}

TEST(ChannelEstimator, LearnsALastingDisagreementWithGravity) {
  // With a transmitter IMU the disagreement is learned as a tilt offset that stops at 5°, so 8° is
  // only partly absorbed. Without one it goes into the gravity reference instead, and the offset
  // stays at zero.
  for (const auto& [error_deg, has_tx_imu, offset_deg, reference_deg] :
       {std::tuple{3.0, true, 3.0, 0.0}, {8.0, true, 5.0, 0.0}, {3.0, false, 0.0, 3.0}}) {
    Rig rig;
    rig.has_tx_imu = has_tx_imu;
    rig.coil_rate_dps.setZero();
    rig.magnetic_error_deg = {error_deg, 0, 0};
    const ChannelEstimatorOutput out = rig.run(25 * kRateHz);
    EXPECT_NEAR(out.tilt_offset_deg, offset_deg, 0.05);
    EXPECT_NEAR(out.gravity_ref_angle_deg, reference_deg, 0.05);
  }
}

TEST(ChannelEstimator, WhileDisturbedItHoldsThePositionAndTakesOneOrientationInTenSeconds) {
  Rig rig;
  // So many clean samples never arrive here, which keeps the disturbance up for the whole test.
  rig.config.disturbance.exit_frames = 100000;
  rig.estimator.reset(rig.config);
  const Vector3d position = rig.step().position;
  rig.input.error = 0.2;
  ASSERT_EQ(rig.samples_until_disturbed_is(true), 2);

  // The fit is good again, but the pose is wrong: twice as far away and turned by 10°. For 1199
  // samples neither shows in the output, as the gyroscopes carry the orientation. The next sample
  // completes ten seconds and lets the magnetic orientation in.
  rig.input = {.position = 2 * position, .valid = true, .error = 0.01};
  rig.magnetic_error_deg = {10, 0, 0};
  const ChannelEstimatorOutput last_withheld = rig.run(10 * kRateHz - 1);
  EXPECT_EQ(last_withheld.position, position);
  EXPECT_LT(rig.error_deg(last_withheld), 0.01);
  EXPECT_GT(rig.error_deg(rig.step()), 1);
}

TEST(Disturbance, EachIndicatorRaisesItInItsOwnTimeAndOnlyWhenSwitchedOn) {
  struct Case {
    const char* name;
    bool IndicatorSwitches::*indicator;
    std::function<void(Rig&)> spoil;
    int samples;  // 0: never.
  };
  // The position gains 0.025 per sample on top of what it gained before, whatever the coil's rate.
  const auto running_ahead = [](double rate_dps) {
    return [=](Rig& rig) {
      rig.coil_rate_dps.x() = rate_dps;
      rig.input.position.x() += 0.025;
    };
  };
  // One degree per sample is 120° per second, far from what the gyroscope reports. The fit error
  // would raise `error_ring` by itself, but each case has only its own indicator switched on.
  const auto turning_away = [](double rate_dps) {
    return [=](Rig& rig) {
      rig.coil_rate_dps.x() = rate_dps;
      rig.input.error = 0.12;
      rig.magnetic_error_deg.z() += 1;
    };
  };
  const auto fit_error = [](double error, double rate_dps) {
    return [=](Rig& rig) {
      rig.coil_rate_dps.x() = rate_dps;
      rig.input.error = error;
    };
  };
  using S = IndicatorSwitches;
  // The cases come in pairs around a condition. An error of 0.081 raises the first indicator and
  // 0.08 does not; jumps count at 25° per second but not at 10; a turning orientation counts at 10
  // but not at 61.
  const Case cases[] = {
      {"high error", &S::error_ring, fit_error(0.081, 10), 2},
      {"error at the threshold", &S::error_ring, fit_error(0.08, 10), 0},
      {"unknown error", &S::error_ring, fit_error(INFINITY, 10), 0},
      {"lasting high error", &S::slow_high_error, fit_error(0.09, 10), 6},
      {"lasting error that motion explains", &S::slow_high_error, fit_error(0.087, 10), 0},
      {"lasting high error while turning", &S::slow_high_error, fit_error(0.09, 25), 0},
      {"no pose", &S::missing_pose, [](Rig& rig) { rig.input.valid = false; }, 6},
      {"jumps while turning", &S::fast_jump, running_ahead(25), 3},
      {"jumps while turning slowly", &S::fast_jump, running_ahead(10), 0},
      {"jumps with a saturated gyroscope", &S::fast_jump,
       [](Rig& rig) {
         rig.coil_rate_dps.x() = 2400;
         rig.input.position.x() += 0.5;
       },
       0},
      {"orientation turns away", &S::rotation_mismatch, turning_away(10), 5},
      {"orientation turns away from a fast coil", &S::rotation_mismatch, turning_away(61), 0},
  };
  for (const Case& c : cases) {
    for (const bool on : {true, false}) {
      Rig rig;
      rig.estimator.indicators = {false, false, false, false, false};
      rig.estimator.indicators.*c.indicator = on;
      // Twenty clean samples go first, so the count starts from a settled filter.
      rig.run(20);
      EXPECT_EQ(rig.samples_until_disturbed_is(true, c.spoil), on ? c.samples : 0) << c.name;
    }
  }
}

TEST(Disturbance, EndsAfterTwentyCleanSamplesInARow) {
  Rig rig;
  rig.input.error = 0.2;
  ASSERT_TRUE(rig.run(3).disturbed);
  // Below the 0.08 that raises a disturbance, yet not clean enough to end it. The dividing line
  // lies between 0.063 and 0.065.
  rig.input.error = 0.065;
  EXPECT_EQ(rig.samples_until_disturbed_is(false), 0);
  rig.input.error = 0.063;
  rig.run(19);
  // One sample without a pose after 19 clean ones starts the count over, so the full twenty are
  // needed again.
  rig.input.valid = false;
  EXPECT_TRUE(rig.step().disturbed);
  rig.input.valid = true;
  EXPECT_EQ(rig.samples_until_disturbed_is(false), 20);
}

TEST(Disturbance, AFastCoilMayFitWorse) {
  // Up to at least 400° per second the ordinary 0.08 applies; the faster coils here are allowed a
  // larger error.
  for (const auto& [rate_dps, threshold] : {std::pair{400.0, 0.08}, {500.0, 0.2086}, {900.0, 0.3147}}) {
    Rig rig;
    rig.coil_rate_dps = {rate_dps, 0, 0};
    EXPECT_NEAR(rig.run(5).error_threshold, threshold, 1e-9);
  }
}

TEST(Disturbance, MovingOrMirroringTheEstimatorIsNoJump) {
  Rig rig;
  // Fast enough for the jump indicator to act, as it would not at the default 10° per second.
  rig.coil_rate_dps.x() = 25;
  rig.run(20);
  flip_hemisphere(rig.estimator);
  // Estimator and input have to be mirrored together; the same holds for the move below.
  rig.input.position *= -1;
  EXPECT_EQ(rig.estimator.position, rig.input.position);
  EXPECT_EQ(rig.samples_until_disturbed_is(true), 0);

  rig.input.position *= 2;
  rig.estimator.move_to(rig.input.position);
  EXPECT_EQ(rig.samples_until_disturbed_is(true), 0);
}

}  // namespace
}  // namespace velmora_magsensor
