/*
 * Drives the index finger's disturbance blend through made-up time steps and checks how the
 * smoothing weights and targets answer to it and to the flexion of the finger. Time goes into the
 * blend first; SmoothingPriors then reads blends and posture and writes weights and q_ref into the
 * smoothing cost. The expected numbers depend on the embedded configuration, so changing its
 * settings changes them too.
 */
#include "geometry/rotation.h"
#include "ik/solver/disturb_blend.h"
#include "ik/solver/smoothing_priors.h"
#include "support/hand_model.h"

namespace vx_ik {
namespace {

using vx::kRadPerDeg;

class Disturbance : public testing::Test {
 protected:
  void run(bool disturbed, int steps, double dt_s) {
    index.set_disturbed(disturbed);
    for (int step = 0; step < steps; ++step) index.advance(dt_s, config.disturb);
  }

  /// Expects the joint's smoothing term to be its base term plus weight·(q − target)².
  void expect_prior(int joint, double weight, double target) {
    const SmoothingPriors priors(model, config);
    priors.refresh(q, q, blends, smoothing);
    const double base = std::pow(priors.base_weights()[joint], 2);
    const double total = std::pow(smoothing.weights[joint], 2);
    EXPECT_NEAR(total - base, weight, 1e-12) << "joint " << joint;
    EXPECT_NEAR(total * smoothing.q_ref[joint] - base * q[joint], weight * target, 1e-12) << "joint " << joint;
  }

  IkConfig config = parse_ik_config(embedded_ik_config_toml());
  vx::PerFinger<DisturbBlend> blends;
  // A reference into blends, so advancing it changes what refresh() is given.
  DisturbBlend& index = blends[vx::kIndex];
  HandModel model = vx_test::default_model();
  FingerJoints joints = find_finger_joints(model.tree(), vx::kIndex);
  JointVector q = JointVector::Constant(0.2);
  QRegularizationCost smoothing{VX_IK_NQ, 0.0};
};

TEST_F(Disturbance, AShortOneFadesAsFastAsItCame) {
  run(true, 3, 0.01);
  // 0.03 s gives 0.75, so the blend rises by 25 per second. It falls as fast: 0.022 s takes off
  // 0.55 and leaves 0.2.
  EXPECT_NEAR(index.blend(), 0.75, 1e-12);
  EXPECT_FALSE(index.latched());
  run(false, 2, 0.011);
  EXPECT_NEAR(index.blend(), 0.2, 1e-12);
  run(false, 1, 0.011);
  EXPECT_EQ(index.blend(), 0);
  // Reaching zero is not yet settled; that takes one more step at zero.
  EXPECT_FALSE(index.released_settled());
  run(false, 1, 0.011);
  EXPECT_TRUE(index.released_settled());
}

TEST_F(Disturbance, ALongOneFadesSlowlyUnlessAShortOneFollows) {
  run(true, 1, 0.04);
  EXPECT_TRUE(index.latched());
  run(false, 2, 0.5);  // Each counts as 0.1 s.
  // A negative time step must not raise the blend again.
  run(false, 1, -1);
  EXPECT_NEAR(index.blend(), 0.8, 1e-12);
  EXPECT_EQ(index.fist_blend(), 0);
  run(true, 1, 0.004);
  run(false, 1, 0.02);
  // The short one first adds 0.004 * 25 = 0.1, making 0.9, and then fades at the fast rate: 0.9 -
  // 0.02 * 25 = 0.4.
  EXPECT_NEAR(index.blend(), 0.4, 1e-12);
}

TEST_F(Disturbance, FlexibleJointsArePulledLess) {
  const int thumb_roll = joint_q_index(model.tree(), "thumb_roll_joint");
  const auto weight = [&] {
    return std::pow(joint_flexibility_weights(model, config.joint_flexibility, 0.1)[thumb_roll], 2);
  };
  EXPECT_NEAR(weight(), 0.1 * (5.0 / 26) / 0.0201, 1e-12);
  // Replaces the factor 0.1 * 5 / 26 used until now, so the base weight no longer counts.
  config.joint_flexibility.K = 2;
  EXPECT_NEAR(weight(), 2 / 0.0201, 1e-12);
  config.joint_flexibility.alpha["elbow"] = 1;
  EXPECT_EQ(vx_test::error_of(weight), "URDF missing joint: elbow");
  // Switched off, the term returns the plain weight and does not look up the unknown joint.
  config.joint_flexibility.enabled = false;
  EXPECT_NEAR(weight(), 0.1, 1e-12);
}

TEST_F(Disturbance, AClosingFistStraightensAbductionAndRoll) {
  for (const auto& [flexion_deg, strength] : {std::pair{60, 0.0}, {70, 0.25}, {88, 1.0}}) {
    q[joints.proximal] = flexion_deg * kRadPerDeg;
    expect_prior(joints.abduction, 1.0 * strength, 0);
    expect_prior(joints.roll, 0.02 * strength, 0);
    for (const int other : {joints.proximal, joints.middle, joints.distal}) expect_prior(other, 0, 0);
  }
}

TEST_F(Disturbance, ADisturbedFingerIsFirstHeldAndThenCurlsAsOne) {
  q[joints.proximal] = 55 * kRadPerDeg;
  q[joints.distal] = 0.5;
  run(true, 1, 0.05);
  // Held where it was, not where the last frames were heading.
  const JointVector ahead = q.array() + 0.1;
  // The second posture is where the motion was heading; the thumb, which is not disturbed, still
  // follows it.
  SmoothingPriors(model, config).refresh(q, ahead, blends, smoothing);
  for (const int joint : joints.all) EXPECT_EQ(smoothing.q_ref[joint], q[joint]);
  const int thumb_joint = find_finger_joints(model.tree(), vx::kThumb).all.front();
  EXPECT_EQ(smoothing.q_ref[thumb_joint], ahead[thumb_joint]);
  for (const int joint : joints.all)
    EXPECT_NEAR(smoothing.weights[joint], std::sqrt(0.75 * 10.01 + 0.25 * 0.15), 1e-12);

  // Another 0.2 s ends the hold, and the curl takes over: the middle joint is led 0.08 rad ahead
  // of where it is, and the distal one toward half the proximal angle.
  run(true, 2, 0.1);
  expect_prior(joints.abduction, 2.5 * 0.25, 0);
  expect_prior(joints.proximal, 0.05 * 0.25, 90 * kRadPerDeg);
  expect_prior(joints.middle, 2, 0.2 + 0.08);
  expect_prior(joints.distal, 2, 0.5 * q[joints.proximal]);
}

TEST_F(Disturbance, WhileEnteringThePriorsAreBlendedAndTheCurlIsSlower) {
  config.disturb.entry_hold_enabled = false;
  q[joints.proximal] = 62.5 * kRadPerDeg;
  run(true, 1, 0.02);
  // 0.02 s brings the blend to 0.5, so the middle joint has half its weight of 2.
  expect_prior(joints.middle, 1, 0.2 + 0.02);
  // 1.75 lies midway between the 1.0 of a plain fist and the 2.5 of a disturbed one, and 0.25 is
  // the square of being half way.
  expect_prior(joints.abduction, 1.75 * 0.25, 0);  // Half way from 45° to 80°.
  config.fist_pose = {};
  // Without the fist settings the flexion no longer matters: 0.5 * 2.5 = 1.25.
  expect_prior(joints.abduction, 1.25, 0);
}

}  // namespace
}  // namespace vx_ik
