/*
 * Evaluates the solver's cost terms one by one and compares their residuals with values worked out
 * by hand and their Jacobians with numeric ones. The costs read poses from the fixture's shared
 * model and not from the parameters alone, so the model has to be moved to a posture before a cost
 * is evaluated there. Weights are mostly given as they multiply the squared error, so rows carry
 * their square roots: 100 becomes 10.
 */
#include "ik/solver/costs.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "geometry/so3.h"
#include "ik/solver/cost_jacobian.h"
#include "ik/solver/regularization_cost.h"
#include "support/hand_model.h"
#include "support/numeric.h"

namespace vx_ik {
namespace {

using Eigen::Vector3d;
using Eigen::VectorXd;
using vx_test::error_of;
using vx_test::near;

class Costs : public testing::Test {
 protected:
  // Leaves the model at the evaluated posture, which some tests then read poses from. The NaN fill
  // shows up a row that the cost does not write.
  VectorXd residuals(const ceres::CostFunction& cost, const VectorXd& at, double* jacobian = nullptr) {
    model.update(at);
    VectorXd values = VectorXd::Constant(cost.num_residuals(), NAN);
    const double* parameters = at.data();
    EXPECT_TRUE(cost.Evaluate(&parameters, values.data(), jacobian != nullptr ? &jacobian : nullptr));
    return values;
  }

  void expect_exact_jacobian(const ceres::CostFunction& cost) {
    for (int posture = 0; posture < 10; ++posture) {
      const VectorXd at = vx_test::random_q(model.tree(), random);
      // PlainObject owns its memory in the layout of the map that the costs write through, so the
      // raw pointer can be handed over as it is.
      JacobianMap::PlainObject jacobian = JacobianMap::Constant(cost.num_residuals(), VX_IK_NQ, NAN);
      residuals(cost, at, jacobian.data());
      EXPECT_TRUE(
          near(jacobian, vx_test::numeric_jacobian([&](const auto& x) { return residuals(cost, x); }, at), 1e-6));
    }
  }

  // The order of the members matters: q is drawn from the model's tree with the generator, so both
  // must be built before it.
  HandModel model = vx_test::default_model();
  std::mt19937 random{3};
  VectorXd q = vx_test::random_q(model.tree(), random);
};

TEST_F(Costs, CoilRowsAreTheWeightedPoseErrors) {
  const Vector3d shift(0.01, -0.02, 0.03);
  const Vector3d turn(0.3, 0.2, -0.5);
  model.update(q);
  vx::PerFinger<vx::Pose> targets;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const vx::RigidTransform coil = model.frame_pose(model.coil_frame(finger));
    // Worked backwards from the wanted errors: the target lies at coil - shift, and coil = target
    // * exp(turn), so the rows must give back shift and turn.
    targets[finger] = {coil.translation - shift, Eigen::Quaterniond(coil.rotation * vx::so3_exp(-turn))};
  }
  // A quaternion scaled by -3 still means the same rotation, so neither its length nor its sign
  // may reach the residual.
  targets[vx::kIndex].orientation.coeffs() *= -3;
  // The ring is switched off below, and its rows must be exact zeros; multiplying by zero would
  // keep the NaN.
  targets[vx::kRing] = {Vector3d::Constant(NAN), Eigen::Quaterniond(NAN, 0, 0, 0)};

  CombinedCoilPoseCost cost(model, 100, 4);
  cost.set_targets(targets);
  cost.finger_on = {0.5, 1, 1, 0, 1};
  cost.pos_scale[vx::kMiddle] = 0.1;
  cost.rot_scale[vx::kLittle] = 0;
  VectorXd expected(30);
  // Rows go by finger, position before rotation. The thumb's 0.5 scales the rows after the root:
  // 10 * 0.5 = 5 and 2 * 0.5 = 1. The middle finger's position gets 10 * 0.1 = 1.
  expected << 5 * shift, turn, 10 * shift, 2 * turn, shift, 2 * turn, VectorXd::Zero(6), 10 * shift, Vector3d::Zero();
  EXPECT_TRUE(near(residuals(cost, q), expected, 1e-12));
  expect_exact_jacobian(cost);
}

TEST_F(Costs, ACoilTurnedHalfWayRoundHasAnErrorOfPi) {
  CombinedCoilPoseCost cost(model, 1, 1);
  vx::PerFinger<vx::Pose> targets;
  targets[vx::kIndex].orientation = Eigen::Quaterniond(0, 1, 0, 0);
  cost.set_targets(targets);
  // The index is finger 1, so its rotation starts at row 6 + 3 = 9. At half a turn the axis may
  // come out with either sign, so just the length is compared.
  EXPECT_NEAR(residuals(cost, VectorXd::Zero(VX_IK_NQ)).segment<3>(9).norm(), std::numbers::pi, 1e-12);
}

TEST_F(Costs, PinchPullsTipsTogetherButNeverApart) {
  MultiTipDistanceCost cost(model, {"ring", "index", "little"}, 9);
  cost.partner_weights = {0.5, 0, 1};
  cost.d_target = {0.002, 0, 1};
  const VectorXd values = residuals(cost, q);
  // Relies on the call above having left the model at q.
  const double distance = (model.tip_position(vx::kThumb) - model.tip_position(vx::kRing)).norm();
  // sqrt(9) * 0.5 = 1.5 for the ring, which is row 0 because rows follow the list of names. The
  // index has no weight, and the little finger is already nearer than its target of 1 m.
  EXPECT_TRUE(near(values, Vector3d(1.5 * (distance - 0.002), 0, 0), 1e-12));
  expect_exact_jacobian(cost);
}

TEST_F(Costs, SoftLimitsActOnNegativeAnglesOnly) {
  constexpr double kTau = 0.1;
  SoftNegAngleCost cost(model, 4, 9, kTau);
  cost.row_scale[2] = 0.5;
  // At 10 rad, a hundred times tau, the soft limit has decayed to about exp(-100), so joints not
  // set below give zero within the tolerance.
  q.setConstant(100 * kTau);
  const auto angle = [&](std::string_view joint) -> double& { return q[joint_q_index(model.tree(), joint)]; };
  angle("index_distal_joint") = 0;
  angle("ring_distal_joint") = -5;
  angle("thumb_distal_joint") = -100;
  angle("little_abduction_joint") = -4;
  // A row is root weight * scale * tau * ln(1 + exp(-angle / tau)). At 0 that is 2 * 0.1 * ln 2;
  // far below zero it is nearly the angle itself, so -5 at half scale gives 2 * 0.5 * 5 = 5. At
  // -100 the plain exp(1000) would overflow, yet 200 is expected.
  EXPECT_TRUE(near(residuals(cost, q), VectorXd{{2 * kTau * std::numbers::ln2, 0, 5, 0, 200, 0, 12}}, 1e-12));
  expect_exact_jacobian(cost);
}

TEST_F(Costs, RegularizationTakesTheRootOfAPlainWeightOnly) {
  EXPECT_TRUE(near(residuals(QRegularizationCost(VX_IK_NQ, 4), q), 2 * q, 0));
  // A negative weight acts as zero instead of putting the NaN of its root into the solve.
  EXPECT_TRUE(residuals(QRegularizationCost(VX_IK_NQ, -1), q).isZero());
  const VectorXd weights = VectorXd::LinSpaced(VX_IK_NQ, 1, 4);
  QRegularizationCost cost(VX_IK_NQ, weights);
  cost.q_ref = q.array() - 1;
  // Weights given as a vector are used as roots already: with q - q_ref = 1 the rows equal them.
  EXPECT_TRUE(near(residuals(cost, q), weights, 1e-12));
  expect_exact_jacobian(cost);
}

TEST_F(Costs, TheNullSpacePullActsWhereTheCoilsAreWeak) {
  constexpr double kW = 0.01;
  // Information over joints 3 and 7 with eigenvalues 0 and 99·w, along axes turned by 30°.
  const Eigen::Rotation2Dd turn(std::numbers::pi / 6);
  const Eigen::Vector2d weak = turn * Eigen::Vector2d::UnitX();
  const Eigen::Vector2d strong = turn * Eigen::Vector2d::UnitY();
  // Full along the weak axis and, where the coil is trusted, a hundredth of it along the strong one; where it is half
  // trusted, half of each added to half the plain pull. Nothing mixes the two axes.
  for (const auto& [trust, strong_share] : {std::pair{1.0, 0.01}, std::pair{0.5, 0.505}}) {
    NullSpacePullCost cost;
    cost.set_finger(std::array{3, 7}, 99 * kW * strong * strong.transpose(), trust, kW);
    // No information and no weight would make a 0/0; this finger must add nothing, which the norm
    // check below confirms.
    cost.set_finger(std::array{10, 11}, FingerMatrix::Zero(2, 2), 1.0, 0.0);

    const auto pull_along = [&](const Eigen::Vector2d& direction) {
      VectorXd along = VectorXd::Zero(VX_IK_NQ);
      along[3] = direction.x();
      along[7] = direction.y();
      return residuals(cost, along);
    };
    EXPECT_NEAR(pull_along(weak).squaredNorm(), kW, 1e-15) << trust;
    // The pull fits w * w / (information + w): 99w gives w / 100. At half trust that is 0.5 * 0.01
    // + 0.5 * 1 = 0.505. Squared norms are compared because a matrix root is not unique.
    EXPECT_NEAR(pull_along(strong).squaredNorm(), strong_share * kW, 1e-15) << trust;
    EXPECT_NEAR(pull_along(weak).dot(pull_along(strong)), 0, 1e-15) << trust;
    const double within_joints = cost.sqrt_weights().block<5, 5>(3, 3).norm();
    EXPECT_EQ(cost.sqrt_weights().norm(), within_joints);
    expect_exact_jacobian(cost);
  }
}

TEST_F(Costs, TheNullSpacePullIsThePlainOneWhereItsFactorFails) {
  // A weight this small beside the information leaves a pivot of the one factor (15°) or of the other (45°) at or
  // below zero in rounding.
  constexpr double kW = 1e-16;
  for (const double degrees : {15.0, 45.0}) {
    const Eigen::Vector2d strong(std::cos(degrees * std::numbers::pi / 180),
                                 std::sin(degrees * std::numbers::pi / 180));
    NullSpacePullCost cost;
    cost.set_finger(std::array{3, 7}, 99 * strong * strong.transpose(), 1.0, kW);
    const Eigen::Matrix2d block{{cost.sqrt_weights()(3, 3), cost.sqrt_weights()(3, 7)},
                                {cost.sqrt_weights()(7, 3), cost.sqrt_weights()(7, 7)}};
    EXPECT_TRUE(block.isApprox(std::sqrt(kW) * Eigen::Matrix2d::Identity(), 1e-12)) << degrees << "°\n" << block;
  }
}

TEST_F(Costs, RefuseSettingsThatMakeNoSense) {
  const auto soft = [&](double w, double w_abd, double tau) {
    return error_of([&] { SoftNegAngleCost(model, w, w_abd, tau); });
  };
  // NaN fails every comparison, so it is refused only if the check asks for w >= 0 to hold, not
  // for w < 0 to fail.
  EXPECT_EQ(soft(NAN, 1, 1), "SoftNegAngleCost: w_neg must be >= 0");
  EXPECT_EQ(soft(1, -1, 1), "SoftNegAngleCost: w_neg_abd must be >= 0");
  EXPECT_EQ(soft(0, 0, 1), "SoftNegAngleCost: need w_neg or w_neg_abd > 0");
  EXPECT_EQ(soft(0, 1, INFINITY), "SoftNegAngleCost: tau_rad must be > 0");

  const auto pinch = [&](const std::vector<std::string>& names) {
    return error_of([&] { MultiTipDistanceCost(model, names, 1); });
  };
  EXPECT_EQ(pinch({}), "MultiTipDistanceCost: partners empty");
  EXPECT_EQ(pinch({"index", "thumb"}), "MultiTipDistanceCost: partner cannot be thumb");
  EXPECT_EQ(pinch({"pinky"}), "unknown finger pinky");

  EXPECT_EQ(error_of([] { QRegularizationCost(25, 1.0); }), "QRegularizationCost: expected nq==VX_IK_NQ");
  EXPECT_EQ(error_of([] { QRegularizationCost(26, VectorXd::Ones(27)); }),
            "QRegularizationCost: expected nq==VX_IK_NQ");
}

}  // namespace
}  // namespace vx_ik
