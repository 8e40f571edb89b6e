/*
 * Checks the magnetic field model that turns a sensor pose into a 3x3 coupling matrix. A
 * ChannelModelParams and a FieldUse make up a FieldModel, and predict_coupling maps a position in
 * metres and a rotation to the coupling. The early tests use closed-form values and chosen limits;
 * the last two compare the prediction with the simulator's output and its Jacobian with finite
 * differences, at seeded random poses.
 */
#include "magsensor/field/field_model.h"

#include <gtest/gtest.h>

#include "simulated_channel.h"
#include "support/numeric.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using Eigen::VectorXd;
using vx_test::near;

TEST(FieldModel, AUnitDipoleHasTheTextbookField) {
  ChannelModelParams params;
  params.M_tx.setIdentity();
  params.tx_coil_offsets.col(2) = Vector3d(0.1, 0, 0);  // A coil on top of the receiver contributes nothing.
  // At 0.1 m the falloff 1/r^3 is 1000. A unit dipole gives twice that along its axis and minus
  // once across it, hence 2000 and -1000.
  const CouplingMatrix predicted = predict_coupling({params, FieldUse::kTracking}, {0.1, 0, 0}, Matrix3d::Identity());
  EXPECT_TRUE(near(predicted, Vector3d(2000, -1000, 0).asDiagonal(), 1e-9));
}

TEST(FieldModel, WholeAndBrokenExponentsAgreeWithThePower) {
  // Taking 3.000001 for a whole 3 would be off by about 2.7e-6 at 0.07 m, far outside the
  // tolerance; for 3.0000000000001 the slip is only 2.7e-13.
  for (const double n : {-1.0, 1.0, 2.0, 2.5, 3.0, 3.0000000000001, 3.000001, 6.0, 7.0}) {
    EXPECT_NEAR(radial_falloff(exponent_code(n), 0.07, n) * std::pow(0.07, n), 1, 1e-12) << n;
  }
}

TEST(FieldModel, EachUseHasItsOwnLimitForFaintMultipoles) {
  ChannelModelParams params;
  // The entries are negative, so a limit held against the signed value instead of the magnitude
  // would show up under kScoring.
  params.Q_tensors[1](0, 1) = params.Q_tensors[1](1, 0) = -1e-10;
  params.O3(4, 1) = -1e-10;
  for (const auto& [use, quadrupole, octupole] : {std::tuple{FieldUse::kScoring, true, true},
                                                  {FieldUse::kCandidateRefinement, false, true},
                                                  {FieldUse::kTracking, false, false},
                                                  {FieldUse::kAnalyticRefinement, true, false}}) {
    const TxAxis axis = FieldModel(params, use).axes[1];
    EXPECT_EQ(axis.quadrupole.has_value(), quadrupole) << static_cast<int>(use);
    EXPECT_EQ(axis.octupole.has_value(), octupole) << static_cast<int>(use);
  }
}

TEST(FieldModel, PredictsWhatTheSimulatedGloveMeasures) {
  vx_sim::GloveParams glove = vx_test::glove_with_multipoles();
  glove.transmitter.tx_from_coils_mm = {};
  const ChannelModelParams params = vx_test::channel_params(glove, vx::kRing);
  const FieldModel model(params, FieldUse::kTracking);
  std::mt19937 random(1);
  for (int i = 0; i < 20; ++i) {
    const vx::RigidTransform pose = vx_test::random_finger_pose_mm(random);
    // The simulator takes millimetres and lays out its matrix the other way round, hence this
    // transpose and the division by kMmPerM below.
    const CouplingMatrix measured = vx_sim::coupling(glove.transmitter, glove.receivers[vx::kRing], pose).transpose();
    EXPECT_TRUE(near(predict_coupling(model, pose.translation / vx::kMmPerM, pose.rotation),
                     correct_coupling(model, measured * params.R_ortho).corrected, 1e-7 * measured.norm()));
  }
}

TEST(FieldModel, TheJacobianAgreesWithFiniteDifferencesWithEveryTermOn) {
  ChannelModelParams params = vx_test::channel_params(vx_test::glove_with_multipoles(), vx::kIndex);
  // Broken exponents and enlarged small terms lift a mistake in their derivatives above the 1e-7
  // tolerance.
  params.n_exp = {3, 2.7, 3.2};
  params.d_ry *= 20;
  params.d_rz *= 20;
  params.O3 *= 30;
  for (Matrix3d& tensor : params.Q_tensors) tensor *= 30;
  params.rx_mix = Matrix3d{{1, 0.2, -0.1}, {0.05, 0.9, 0.3}, {-0.2, 0, 1.1}};
  const FieldModel model(params, FieldUse::kTracking);
  const auto pose_of = [](const VectorXd& x) { return CoilPose{x.head<3>(), vx::quat_from_xyzw(x.tail<4>())}; };
  const auto predicted = [&](const VectorXd& x) -> VectorXd {
    const Matrix3d rotation = pose_of(x).orientation.normalized().toRotationMatrix();
    return predict_coupling(model, x.head<3>(), rotation).reshaped<Eigen::RowMajor>();
  };

  std::mt19937 random(2);
  for (int i = 0; i < 20; ++i) {
    const vx::RigidTransform pose = vx_test::random_finger_pose_mm(random);
    VectorXd x(7);
    // The factor 1.3 makes the quaternion non-unit. The prediction normalizes it, so the Jacobian
    // must include the derivative of that normalization.
    x << pose.translation / vx::kMmPerM, 1.3 * Eigen::Quaterniond(pose.rotation).coeffs();
    // With a measurement of zero the residual is the prediction itself.
    const CouplingResidual analytic = coupling_residual_jacobian(model, CouplingMatrix::Zero(), pose_of(x));
    const Eigen::MatrixXd numeric = vx_test::numeric_jacobian(predicted, x);
    EXPECT_TRUE(near(analytic.residual, predicted(x), 1e-9));
    EXPECT_TRUE(near(analytic.jacobian.leftCols<3>(), numeric.leftCols<3>(), 1e-7 * numeric.leftCols<3>().norm()));
    EXPECT_TRUE(near(analytic.jacobian.rightCols<4>(), numeric.rightCols<4>(), 1e-7 * numeric.rightCols<4>().norm()));
  }
}

}  // namespace
}  // namespace velmora_magsensor
