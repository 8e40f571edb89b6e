/*
 * Checks what the simulated glove sends against the motion behind it. Each step of a Wearer yields
 * one Sample, whose sequence number then looks up the matching Truth, so a test steps first and
 * asks afterwards.
 */
#include "sim/wearer.h"

#include <gtest/gtest.h>

#include "geometry/rotation.h"
#include "geometry/so3.h"
#include "support/numeric.h"

namespace vx_sim {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using vx_test::near;

TEST(Field, IsADipoleWithReceiverCoilsInRowsAndWordsInRowOrder) {
  // Receiver coil 0 lies along the transmitter's y, and coil 1 against its x.
  const vx::RigidTransform pose{vx::euler_deg_to_rotation({0, 0, 90}), {100, 0, 0}};
  Sample sample;
  sample.receivers[1].coupling = coupling({}, {}, pose);
  // On the transmitter's x axis a dipole couples 100 along x and -50 across it. Coil 0 picks up
  // the -50 of y; coil 1, facing against x, turns 100 into -100.
  EXPECT_TRUE(near(sample.receivers[1].coupling, Matrix3d{{0, -50, 0}, {-100, 0, 0}, {0, 0, -50}}, 1e-9));

  using Words = std::array<int16_t, 9>;
  // Twenty counts to the unit, so -50 becomes -1000. Column order would swap the first -1000 with
  // the -2000.
  const Words words = {0, -1000, 0, -2000, 0, 0, 0, 0, -1000};
  EXPECT_EQ(vx::load_le<Words>(sample_payload(sample, vx::kFullSample), 24), words);
  EXPECT_EQ(vx::load_le<Words>(sample_payload(sample, vx::kCompactSample), 24), words);
  EXPECT_FLOAT_EQ(vx::load_le<float>(sample_payload(sample, vx::kStandardSample), 40 + 3 * 4), -100);
}

TEST(Wearer, IntegratedGyroscopesAndGravityFollowTheTruthThroughAChangeOfMotion) {
  Wearer wearer({.hand = default_hand(vx::Hand::kLeft), .errors = {}, .motion = turning(flexing_fingers())});
  const ReceiverParams& receiver = wearer.params().receivers[vx::kRing];
  // The stated return type makes Eigen evaluate the product here; a deduced one could be an
  // expression still referring to the local truth.
  const auto true_attitude = [&](uint32_t sequence) -> Matrix3d {
    const Truth truth = wearer.truth(sequence);
    return truth.world_from_tx * truth.tx_from_coil_mm[vx::kRing].rotation * receiver.imu_from_coil.transpose();
  };

  Matrix3d integrated = true_attitude(wearer.step().sequence);
  for (int i = 0; i < 400; ++i) {
    if (i == 200) wearer.perform(hold(curled(1.0)));
    const Sample sample = wearer.step();
    const ImuReading& imu = sample.receivers[vx::kRing].imu;
    ASSERT_LT(imu.gyro_dps.norm(), 800) << "the hand jumped";
    // The rate is in the sensor's own axes, so each increment multiplies on the right.
    integrated *= vx::so3_exp((imu.gyro_dps - receiver.gyro_bias_dps) * vx::kRadPerDeg * kSamplePeriodS);
    ASSERT_TRUE(near(integrated, true_attitude(sample.sequence), 1e-9));
    ASSERT_TRUE(near(integrated * (imu.acc_g - receiver.acc_bias_g).cwiseQuotient(receiver.acc_scale),
                     Vector3d::UnitZ(), 1e-9));
  }
  // One step before the loop and 400 in it give samples 0 to 400, so 401 has no truth yet.
  EXPECT_DOUBLE_EQ(wearer.truth(400).posture.fingers[vx::kRing].middle, curled(1.0).fingers[vx::kRing].middle);
  EXPECT_THROW(wearer.truth(401), std::out_of_range);
}

TEST(Wearer, InterferenceAndALostSignalTouchOnlyTheirChannels) {
  Wearer clean(vx::Hand::kRight);
  Wearer troubled(vx::Hand::kRight);
  troubled.disturb(vx::kIndex);
  troubled.lose_signal(vx::kWrist);
  const Sample expected = clean.step();
  const Sample actual = troubled.step();
  const Coupling& index = expected.receivers[vx::kIndex].coupling;
  // A dipole's gains go as 2, 1, 1, whose norm is the root of 6. A change of half the smaller gain
  // is thus about 0.204 of the whole.
  EXPECT_NEAR((actual.receivers[vx::kIndex].coupling - index).norm() / index.norm(), 0.5 / std::sqrt(6.0), 0.02);
  EXPECT_LT(actual.receivers[vx::kWrist].coupling.norm(), 0.5);
  EXPECT_EQ(actual.receivers[vx::kMiddle].coupling, expected.receivers[vx::kMiddle].coupling);

  troubled.restore(vx::kIndex);
  troubled.restore(vx::kWrist);
  // Whole frames match again only if neither fault leaves a trace in what the wearer sends next.
  EXPECT_EQ(sample_frame(troubled.step()), sample_frame(clean.step()));
}

}  // namespace
}  // namespace vx_sim
