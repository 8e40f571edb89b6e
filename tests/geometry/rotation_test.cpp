/*
 * Checks quaternion, matrix and Euler conversions, interpolation, averaging and the SO(3)
 * exponential and logarithm against values worked out by hand. Inputs come from an angle and an
 * axis, and results are compared within a tolerance. The quaternion conversion and the logarithm
 * share one list of axes, so both meet the same half turns.
 */
#include "geometry/rotation.h"

#include "geometry/so3.h"
#include "support/numeric.h"

namespace vx {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using Eigen::Vector4d;
using std::numbers::pi;
using vx_test::near;

Quaterniond turn_deg(double angle, const Vector3d& axis) {
  return Quaterniond(Eigen::AngleAxisd(angle * kRadPerDeg, axis.normalized()));
}

// The last three axes have their largest component in x, y and z in turn, so near a half turn each
// of these becomes the dominant quaternion part.
const Vector3d kAxes[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {3, -1, 2}, {1, 3, -2}, {-1, 2, -3}};

TEST(Rotation, QuaternionsSurviveTheMatrixInEveryBranch) {
  for (const Vector3d& axis : kAxes) {
    for (const double angle : {0.0, 50.0, 170.0, 180.0}) {
      const Quaterniond q = turn_deg(angle, axis);
      // q and -q are the same rotation, so the sign is matched before coefficients are compared.
      EXPECT_TRUE(near(aligned_with(rotation_to_quat(quat_to_rotation(q)), q).coeffs(), q.coeffs(), 1e-14));
    }
  }
  Matrix3d tie;  // A half turn about (1, −1, 0): the later branch, y, sets the sign.
  tie << 0, -1, 0, -1, 0, 0, 0, 0, -1;
  // Eigen stores coefficients as x, y, z, w, so this expects a negative x, a positive y and w = 0.
  EXPECT_TRUE(near(rotation_to_quat(tie).coeffs(), Vector4d(-1, 1, 0, 0).normalized(), 1e-15));
}

TEST(Rotation, EulerAnglesAreZyxAndFoldAtThePole) {
  const Quaterniond q = turn_deg(130, {0, 0, 1}) * turn_deg(-40, {0, 1, 0}) * turn_deg(20, {1, 0, 0});
  EXPECT_TRUE(near(euler_deg_to_rotation({20, -40, 130}), quat_to_rotation(q), 1e-14));
  EXPECT_TRUE(near(rotation_to_euler_deg(quat_to_rotation(q)), Vector3d(20, -40, 130), 1e-12));

  // At pitch 90 only roll minus yaw matters, here 50 - 20 = 30. The default puts it all in roll,
  // the calibration convention all in yaw, as -30.
  const Matrix3d pole = euler_deg_to_rotation({50, 90, 20});
  EXPECT_TRUE(near(rotation_to_euler_deg(pole), Vector3d(30, 90, 0), 1e-9));
  EXPECT_TRUE(near(rotation_to_euler_deg(pole, kCalibrationGimbalLock), Vector3d(0, 90, -30), 1e-9));
}

TEST(Rotation, SlerpAndAngleTakeTheShorterArc) {
  const Vector3d z(0, 0, 1);
  const Quaterniond identity = Quaterniond::Identity();
  const Quaterniond zero(0, 0, 0, 0);
  EXPECT_NEAR(quat_angle_deg(identity, turn_deg(270, z)), 90, 1e-12);
  // 270 degrees is -90 the short way round, and a third of that is -30.
  EXPECT_TRUE(near(quat_slerp(identity, turn_deg(270, z), 1.0 / 3).coeffs(), turn_deg(-30, z).coeffs(), 1e-14));
  EXPECT_TRUE(near(quat_slerp(identity, turn_deg(1, z), 7).coeffs(), turn_deg(1, z).coeffs(), 1e-14));
  EXPECT_TRUE(near(quat_slerp(zero, zero, 0.5).coeffs(), identity.coeffs(), 0));
}

TEST(Rotation, TheMeanHoldsAcrossAHalfTurn) {
  QuaternionMean mean;
  // w is the cosine of half the angle, so it is negative only at 180.5. Forcing w positive before
  // summing would set that sample against the other two.
  for (const double angle : {180.5, 179.5, 178.5}) mean.add(turn_deg(angle, {1, 2, 3}));
  EXPECT_TRUE(near(mean.mean().coeffs(), turn_deg(179.5, {1, 2, 3}).coeffs(), 1e-12));
}

TEST(So3, TheLogarithmInvertsTheExponentialAtEveryAngle) {
  for (const Vector3d& axis : kAxes) {
    for (const double angle : {0.0, 1e-12, 1e-7, 1.0, 3.0, pi - 1e-5, pi - 1e-8}) {
      const Vector3d w = angle * axis.normalized();
      EXPECT_TRUE(near(so3_log(so3_exp(w)), w, 1e-14));
    }
    // At exactly pi, w and -w give the same matrix, so only the length and the round trip can be
    // checked.
    const Matrix3d half_turn = quat_to_rotation(turn_deg(180, axis));
    EXPECT_NEAR(so3_log(half_turn).norm(), pi, 1e-14);
    EXPECT_TRUE(near(so3_exp(so3_log(half_turn)), half_turn, 1e-14));
  }
}

TEST(So3, TheInverseJacobianAgreesWithFiniteDifferences) {
  for (const double angle : {0.0, 1e-4, 1.0, 3.1}) {
    const Vector3d phi = angle * Vector3d(3, -1, 2).normalized();
    const auto perturbed = [&](const Vector3d& delta) { return so3_log(so3_exp(delta) * so3_exp(phi)); };
    EXPECT_TRUE(near(so3_left_jacobian_inverse(phi), vx_test::numeric_jacobian(perturbed, Vector3d::Zero()), 1e-8));
  }
}

TEST(So3, AReflectionProjectsToARotation) {
  const Matrix3d rotation = so3_exp({0.3, -0.8, 0.5});
  // The mirrored axis also has the smallest scale, so flipping that one back gives the original
  // rotation.
  EXPECT_TRUE(near(project_to_so3(rotation * Vector3d(3, 2, -1).asDiagonal()), rotation, 1e-14));
}

}  // namespace
}  // namespace vx
