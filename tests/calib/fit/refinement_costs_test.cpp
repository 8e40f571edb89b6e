// The joint refinement's residuals: their Jacobians against central differences, block by block, on a bent hand.
#include "calib/fit/refinement_costs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "calib/fit/model_frames.h"

namespace vx_calib {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

/// Central differences of every residual with every entry of every block, each block a step of its own size.
std::vector<MatrixXd> central_differences(const ceres::CostFunction& cost, std::vector<VectorXd> blocks,
                                          const std::vector<double>& steps) {
  const int rows = cost.num_residuals();
  const auto evaluate = [&] {
    std::vector<const double*> pointers;
    for (const VectorXd& block : blocks) pointers.push_back(block.data());
    VectorXd residuals(rows);
    EXPECT_TRUE(cost.Evaluate(pointers.data(), residuals.data(), nullptr));
    return residuals;
  };
  std::vector<MatrixXd> jacobians;
  for (size_t b = 0; b < blocks.size(); ++b) {
    MatrixXd jacobian(rows, blocks[b].size());
    for (int i = 0; i < blocks[b].size(); ++i) {
      const double at = blocks[b][i];
      blocks[b][i] = at + steps[b];
      const VectorXd ahead = evaluate();
      blocks[b][i] = at - steps[b];
      const VectorXd behind = evaluate();
      blocks[b][i] = at;
      jacobian.col(i) = (ahead - behind) / (2 * steps[b]);
    }
    jacobians.push_back(jacobian);
  }
  return jacobians;
}

/// The cost's own Jacobians, block by block.
std::vector<MatrixXd> evaluated(const ceres::CostFunction& cost, const std::vector<VectorXd>& blocks) {
  const int rows = cost.num_residuals();
  std::vector<const double*> pointers;
  std::vector<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> jacobians;
  std::vector<double*> jacobian_pointers;
  for (const VectorXd& block : blocks) {
    pointers.push_back(block.data());
    jacobians.emplace_back(rows, block.size());
  }
  for (auto& jacobian : jacobians) jacobian_pointers.push_back(jacobian.data());
  VectorXd residuals(rows);
  EXPECT_TRUE(cost.Evaluate(pointers.data(), residuals.data(), jacobian_pointers.data()));
  return {jacobians.begin(), jacobians.end()};
}

// A coil's Jacobians are analytic, and central differences good to about a part in 1e10. A fingertip gap's are in part
// forward differences of a step of 1e-6: both are good to a few parts in a million of the largest entry.
constexpr double kAnalyticTolerance = 1e-6;
constexpr double kForwardDifferenceTolerance = 1e-4;

void expect_jacobians_match(const ceres::CostFunction& cost, const std::vector<VectorXd>& blocks,
                            const std::vector<double>& steps, double relative_tolerance, std::string_view name) {
  const std::vector<MatrixXd> analytic = evaluated(cost, blocks);
  const std::vector<MatrixXd> numeric = central_differences(cost, blocks, steps);
  for (size_t b = 0; b < blocks.size(); ++b) {
    const double scale = std::max(numeric[b].cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT((analytic[b] - numeric[b]).cwiseAbs().maxCoeff(), relative_tolerance * scale) << name << ", block " << b;
    EXPECT_GT(numeric[b].cwiseAbs().maxCoeff(), 0) << name << ", block " << b << " moves nothing";
  }
}

class RefinementCosts : public testing::Test {
 protected:
  static constexpr double kAngleStep = 1e-6;
  static constexpr double kShapeStep = 1e-6;
  static constexpr double kLengthStepM = 1e-6;

  VectorXd shape(int finger, double scale) const {
    const BoneRatios& ratios = hand_.geometry().ratios[finger];
    const Eigen::Vector3d values(scale, ratios.r_pp, ratios.r_mp);
    return values.head(shape_size(finger));
  }
  VectorXd knuckle(int finger) const { return (*hand_.geometry().seed.palm_mcp_m)[finger].tail<2>(); }

  /// The joints of `fingers`, one finger after another.
  AngleBlock angles_of(std::initializer_list<int> fingers) const {
    std::vector<int> joints;
    for (const int finger : fingers)
      std::ranges::copy(hand_.model().layout.joints[finger].all, std::back_inserter(joints));
    return AngleBlock(joints);
  }
  VectorXd values(const AngleBlock& angles) const {
    VectorXd held(angles.size());
    for (int i = 0; i < angles.size(); ++i) held[i] = q_[angles.joints()[i]];
    return held;
  }

  ShapedHand hand_{"", vx_test::seed_geometry()};
  JointVector q_ = vx_test::curled(hand_.model().layout, 0.6);
};

TEST_F(RefinementCosts, CoilTermsJacobiansAreItsDerivatives) {
  const CoilFrame measured = vx_test::frame_at(hand_.model(), 0.9 * q_);
  Eigen::Matrix<double, 3, kBiasSize> bias_axes;
  bias_axes << 0.9, -0.1, 0.1, 0.95, 0.2, 0.05;
  for (const int finger : {vx::kThumb, vx::kIndex, vx::kLittle}) {
    const bool four_finger = finger != vx::kThumb;
    // A block may hold another finger's joints too, in front of its own.
    const AngleBlock angles = four_finger ? angles_of({vx::kThumb, finger}) : angles_of({finger});
    const std::unique_ptr<ceres::CostFunction> cost(
        coil_term_cost(hand_, finger, angles, measured[finger], {10.0, 0.3}, bias_axes, four_finger));
    std::vector<VectorXd> blocks{values(angles), shape(finger, 1.03)};
    std::vector<double> steps{kAngleStep, kShapeStep};
    if (four_finger) {
      blocks.push_back(knuckle(finger));
      blocks.push_back(VectorXd::Constant(1, 0.001));
      steps.insert(steps.end(), {kLengthStepM, kLengthStepM});
    }
    blocks.push_back(Eigen::Vector2d(0.002, -0.001));
    blocks.push_back(Eigen::Vector3d(0.001, 0.002, -0.001));
    steps.insert(steps.end(), {kLengthStepM, kLengthStepM});
    expect_jacobians_match(*cost, blocks, steps, kAnalyticTolerance, vx::kFingerNames[finger]);
  }
}

TEST_F(RefinementCosts, TipGapsJacobiansAreItsDerivatives) {
  CalibIkConfig::Stage5 contact;
  contact.d_contact_m = 0.002;
  for (const int partner : {vx::kIndex, vx::kRing}) {
    const AngleBlock angles = angles_of({vx::kThumb, partner});
    const std::unique_ptr<ceres::CostFunction> cost(tip_gap_cost(hand_, partner, angles, 14.0, contact, true));
    const std::vector<VectorXd> blocks{values(angles), shape(vx::kThumb, 0.98), shape(partner, 1.02), knuckle(partner)};
    expect_jacobians_match(*cost, blocks, {kAngleStep, kShapeStep, kShapeStep, kLengthStepM},
                           kForwardDifferenceTolerance, vx::kFingerNames[partner]);
  }
}

// The bones' closed-form derivatives in a finger's shape, which a coil's Jacobian is built on, against central
// differences of the bone formula, off the seed's own shape, on either hand's seed.
TEST(BoneLengthDerivatives, AreTheBoneFormulasDerivatives) {
  constexpr double kStep = 1e-6;
  for (const vx::Hand hand : {vx::Hand::kRight, vx::Hand::kLeft}) {
    CalibGeometry geometry{.seed = *parse_hand_seed_text(embedded_hand_seed_toml(hand))};
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      const BoneRatios seed = seed_ratios(geometry, finger);
      const FingerShape at{1.04, {seed.r_pp * 0.93, seed.r_mp * 1.06}};
      geometry.set_shape(finger, at);
      const Eigen::Matrix3d closed_form = compute_bone_length_derivatives(geometry, finger);
      Eigen::Matrix3d numeric = Eigen::Matrix3d::Zero();
      for (int c = 0; c < shape_size(finger); ++c) {
        FingerShape ahead = at, behind = at;
        (c == 0 ? ahead.s_f : c == 1 ? ahead.ratios.r_pp : ahead.ratios.r_mp) += kStep;
        (c == 0 ? behind.s_f : c == 1 ? behind.ratios.r_pp : behind.ratios.r_mp) -= kStep;
        geometry.set_shape(finger, ahead);
        const Eigen::Vector3d bones_ahead = compute_bone_lengths(geometry)[finger];
        geometry.set_shape(finger, behind);
        numeric.col(c) = (bones_ahead - compute_bone_lengths(geometry)[finger]) / (2 * kStep);
      }
      geometry.set_shape(finger, at);
      EXPECT_LT((closed_form - numeric).cwiseAbs().maxCoeff(), kAnalyticTolerance * numeric.cwiseAbs().maxCoeff())
          << vx::kFingerNames[finger] << "\n"
          << closed_form << "\n"
          << numeric;
      EXPECT_GT(numeric.col(shape_size(finger) - 1).cwiseAbs().maxCoeff(), 0) << vx::kFingerNames[finger];
    }
  }
}

// A cost fails when it is built with an angle block that lacks a joint it moves, rather than write outside its
// Jacobian.
TEST_F(RefinementCosts, RefusesAnAngleBlockThatLacksAJointItMoves) {
  const CoilFrame measured = vx_test::frame_at(hand_.model(), q_);
  const Eigen::Matrix<double, 3, kBiasSize> bias_axes = Eigen::Matrix<double, 3, kBiasSize>::Identity();
  const AngleBlock thumb = angles_of({vx::kThumb});
  EXPECT_THROW(delete coil_term_cost(hand_, vx::kIndex, thumb, measured[vx::kIndex], {10.0, 0.3}, bias_axes, true),
               std::runtime_error);
  EXPECT_THROW(delete tip_gap_cost(hand_, vx::kIndex, thumb, 14.0, {}, true), std::runtime_error);
  const AngleBlock index = angles_of({vx::kIndex});
  EXPECT_THROW(delete tip_gap_cost(hand_, vx::kIndex, index, 14.0, {}, true), std::runtime_error);
  EXPECT_NO_THROW(delete coil_term_cost(hand_, vx::kIndex, index, measured[vx::kIndex], {10.0, 0.3}, bias_axes, true));
}

// Within contact the gap is none, however the hand moves a little.
TEST_F(RefinementCosts, TipGapIsNoneWithinContact) {
  CalibIkConfig::Stage5 contact;
  contact.d_contact_m = 1.0;
  const AngleBlock angles = angles_of({vx::kThumb, vx::kMiddle});
  const std::unique_ptr<ceres::CostFunction> cost(tip_gap_cost(hand_, vx::kMiddle, angles, 14.0, contact, true));
  const std::vector<VectorXd> blocks{values(angles), shape(vx::kThumb, 1.0), shape(vx::kMiddle, 1.0),
                                     knuckle(vx::kMiddle)};
  const std::vector<MatrixXd> jacobians = evaluated(*cost, blocks);
  for (const MatrixXd& jacobian : jacobians) EXPECT_TRUE(jacobian.isZero(0));
}

}  // namespace
}  // namespace vx_calib
