/*
 * Checks the solver that finds joint angles from coil poses, from its cost functions up to whole
 * batches. Jacobians are compared with finite differences, and the solver with a plain formulation
 * over the whole hand in `solve_whole_hand`. Batch tests recompute single frames through
 * `solve_keyframe` with the start and the reference they expect the batch to use. The fixture's
 * model is shared by reference with solvers and costs, so a test can change its geometry under a
 * solver. Targets come from the model itself, so the true pose is known.
 */
#include "calib/fit/keyframe_solver.h"

#include <ceres/ceres.h>
#include <gmock/gmock.h>

#include <numeric>
#include <random>

#include "calib/fit/batch_solve.h"
#include "calib/fit/costs.h"
#include "calib/fit/fit_metrics.h"
#include "calib/fit/model_frames.h"
#include "geometry/so3.h"
#include "ik/solver/regularization_cost.h"
#include "support/numeric.h"
#include "support/process.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using Eigen::VectorXd;
using vx_ik::VX_IK_NQ;
using vx_test::curled;
using vx_test::frame_at;
using vx_test::near;

class KeyframeSolverTest : public testing::Test {
 protected:
  template <typename Vector>
  Vector noise(double deviation) {
    // `NullaryExpr` is lazy and would draw new numbers at each evaluation; returning a `Vector`
    // fixes the values once.
    return Vector::NullaryExpr([&] { return std::normal_distribution(0.0, deviation)(random_); });
  }

  CoilFrame noisy_frame_at(const JointVector& q) {
    CoilFrame frame = frame_at(model_, q);
    for (vx::Pose& coil : frame) {
      coil.position += noise<Vector3d>(0.004);
      // The disturbance multiplies from the left, so it turns the coil about the axes of the base
      // and not its own.
      coil.orientation = vx::so3_exp(noise<Vector3d>(0.1)) * coil.orientation.toRotationMatrix();
    }
    return frame;
  }

  JointVector within_bounds(const JointVector& q) const {
    return q.cwiseMax(model_.layout.bounds.lower).cwiseMin(model_.layout.bounds.upper);
  }

  // The plain way to pose the problem: all 26 joints are parameters, and stiff priors hold those that are not to move.
  JointVector solve_whole_hand(const KeyframeSolverSetup& setup, const CoilFrame& frame, JointVector q,
                               const JointVector* q_ref, int iterations) const {
    const CalibIkConfig::InnerIk& w = config_.inner_ik;
    std::vector<int> all_joints(VX_IK_NQ);
    std::iota(all_joints.begin(), all_joints.end(), 0);

    ceres::Problem problem;
    // The problem takes ownership of the cost, as Ceres does by default. The pointer is handed
    // back with its own type so that callers can still set a target or an offset.
    const auto add = [&](auto* cost) {
      problem.AddResidualBlock(cost, nullptr, q.data());
      return cost;
    };
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      const vx_ik::FingerJoints& joints = model_.layout.joints[finger];
      if (std::ranges::count(setup.solve_fingers, finger) == 0) {
        for (const int joint : joints.all) {
          // An unsolved thumb is held at zero in any case, the other fingers at their start unless
          // `zero_unsolved` is set. This has to come before the offset below, which is taken from
          // the value to hold.
          if (finger == vx::kThumb || setup.zero_unsolved) q[joint] = 0;
          add(new ScalarPriorCost(VX_IK_NQ, joint, 1000))->offset = -1000 * q[joint];
        }
        continue;
      }
      // Ceres squares the residuals, so a weight on a squared error enters as its square root.
      add(new CoilPoseCost(model_, finger, all_joints, {std::sqrt(w.w_pos), std::sqrt(w.w_rot)}))->start(frame, q);
      if (finger == vx::kThumb) continue;
      add(new CoupleCost(VX_IK_NQ, joints.middle, joints.distal, std::sqrt(w.w_couple)));
      if (setup.unlock_abd_roll) continue;
      add(new ScalarPriorCost(VX_IK_NQ, joints.abduction, std::sqrt(w.w_abd)));
      add(new ScalarPriorCost(VX_IK_NQ, joints.roll, std::sqrt(w.w_roll)));
    }
    add(new vx_ik::RegularizationCost(VX_IK_NQ, w.w_reg));
    if (setup.smooth && q_ref != nullptr) add(new vx_ik::RegularizationCost(VX_IK_NQ, w.w_reg_smooth))->q_ref = *q_ref;
    for (const int joint : all_joints) {
      problem.SetParameterLowerBound(q.data(), joint, model_.layout.bounds.lower[joint]);
      problem.SetParameterUpperBound(q.data(), joint, model_.layout.bounds.upper[joint]);
    }

    ceres::Solver::Options options;
    // The comparison also stops after as few as two iterations, long before both must have
    // converged, so the answers depend on the path. These options therefore have to stay in step
    // with those of the solver under test.
    options.linear_solver_type = ceres::DENSE_QR;
    options.logging_type = ceres::SILENT;
    options.max_num_line_search_step_size_iterations = 5;
    options.initial_trust_region_radius = 0.5;
    options.function_tolerance = options.parameter_tolerance = w.function_tolerance;
    options.max_num_iterations = iterations;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return q;
  }

  CalibIkConfig config_;
  CalibModel model_ = build_calib_model("", vx_test::seed_geometry());
  // A fixed seed, and a new fixture for each test, give every test the same numbers whatever runs
  // before it.
  std::mt19937 random_{7};
};

TEST_F(KeyframeSolverTest, JacobiansAgreeWithFiniteDifferences) {
  // The block has the joints of the thumb and the ring finger, and one that moves neither.
  const std::vector<int> solved_q = {3, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
  const int n = static_cast<int>(solved_q.size());
  CoilPoseCost thumb(model_, vx::kThumb, solved_q, {14.0, 0.3});
  CoilPoseCost ring(model_, vx::kRing, solved_q, {14.0, 0.3});
  for (CoilPoseCost* cost : {&thumb, &ring}) cost->start(noisy_frame_at(fist_reference_q()), JointVector::Zero());
  // The indices 4 and 5 are positions in the block, here joints 18 and 19, not joint numbers.
  const CoupleCost couple(n, 4, 5, 2.0);
  const ScalarPriorCost prior(n, 1, 3.0);
  // Each part's rows where the stack puts them, a coil's between two priors.
  StackedCost stack(n);
  stack.add(new ScalarPriorCost(n, 2, 5.0));
  stack.add(new CoilPoseCost(model_, vx::kRing, solved_q, {14.0, 0.3}))
      ->start(noisy_frame_at(fist_reference_q()), JointVector::Zero());
  stack.add(new CoupleCost(n, 4, 5, 2.0));

  for (const ceres::CostFunction* cost :
       std::vector<const ceres::CostFunction*>{&thumb, &ring, &couple, &prior, &stack}) {
    // Ceres fills Jacobians row by row, so the matrix must be row-major.
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> jacobian(cost->num_residuals(), n);
    const auto evaluate = [&](const VectorXd& x, double* jacobian_out = nullptr) {
      VectorXd residuals(cost->num_residuals());
      const double* parameters = x.data();
      // The array of Jacobians is given even when its one entry is null, which tells the cost that
      // no derivative is wanted.
      cost->Evaluate(&parameters, residuals.data(), &jacobian_out);
      return residuals;
    };
    const VectorXd x = noise<JointVector>(0.5).head(n);
    evaluate(x, jacobian.data());
    // Without this, a cost whose residuals ignore the joints would pass with two zero matrices.
    EXPECT_GT(jacobian.norm(), 1);
    EXPECT_TRUE(near(jacobian, vx_test::numeric_jacobian(evaluate, x), 1e-7));
  }
}

TEST_F(KeyframeSolverTest, LeavingHeldJointsOutOfTheProblemDoesNotChangeTheAnswer) {
  const KeyframeSolverSetup setups[] = {
      {.solve_fingers = {vx::kRing}},
      {.solve_fingers = {vx::kIndex}, .smooth = true},
      {.solve_fingers = {vx::kThumb}, .smooth = true, .zero_unsolved = true},
      {.solve_fingers = {vx::kThumb, vx::kLittle}, .smooth = true, .unlock_abd_roll = true},
      {.solve_fingers = {vx::kIndex, vx::kMiddle, vx::kRing, vx::kLittle}},
  };
  for (const KeyframeSolverSetup& setup : setups) {
    KeyframeSolver solver(model_, config_, setup);
    for (int i = 0; i <= 11; ++i) {
      const JointVector truth = curled(model_.layout, i / 11.0);
      const CoilFrame frame = noisy_frame_at(truth);
      // Ceres rejects a start outside the bounds, and the noise can push a joint over them.
      const JointVector start = within_bounds(truth + noise<JointVector>(0.2));
      const JointVector reference = truth + noise<JointVector>(0.05);
      const JointVector* q_ref = i % 2 == 0 ? &reference : nullptr;
      // The iteration limits go by i % 3 and the reference by i % 2, so six frames meet every
      // combination and twelve meet each twice.
      const int iterations = std::array{2, 12, 40}[i % 3];
      EXPECT_TRUE(near(solver.solve_keyframe(frame, start, q_ref, iterations),
                       solve_whole_hand(setup, frame, start, q_ref, iterations), 1e-5))
          << "first finger " << setup.solve_fingers.front() << ", frame " << i;
    }
  }
}

TEST_F(KeyframeSolverTest, SeesAChangeOfGeometryEvenAtThePointWhereItStopped) {
  KeyframeSolver solver(model_, config_, {.solve_fingers = {vx::kIndex}});
  const CoilFrame frame = frame_at(model_, curled(model_.layout, 0.5));
  const JointVector before = solver.solve_keyframe(frame, JointVector::Zero(), nullptr, -1);

  CalibGeometry longer = vx_test::seed_geometry();
  longer.s_f[vx::kIndex] = 1.2;
  apply_calib_geometry(model_, longer);
  // The start is the very point of the last evaluation, so a solver that reuses residuals while
  // the joints are unchanged would miss the new geometry and stop at once. The limit of -1 stands
  // for the configured `max_iters`, as the exact match with the fresh solver shows.
  const JointVector after = solver.solve_keyframe(frame, before, nullptr, -1);

  KeyframeSolver fresh(model_, config_, {.solve_fingers = {vx::kIndex}});
  EXPECT_GT((after - before).norm(), 0.1);
  EXPECT_EQ(after, fresh.solve_keyframe(frame, before, nullptr, config_.inner_ik.max_iters));
}

TEST_F(KeyframeSolverTest, WhatCannotBeSolvedKeepsItsStartAndPrintsNothing) {
  const JointVector start = curled(model_.layout, 0.2);
  const CoilFrame good = frame_at(model_, curled(model_.layout, 0.5));
  const KeyframeSolverSetup setup{.solve_fingers = {vx::kThumb, vx::kIndex}};
  KeyframeSolver solver(model_, config_, setup);

  const vx_test::CapturedStderr standard_error;
  // The square of 1e200 overflows to infinity, while that of 1e30 is still finite, so a test for
  // finite cost alone would let the last one through. The thumb's target is good here, yet its
  // joints must keep their start too.
  for (const double bad : {double{NAN}, double{INFINITY}, 1e200, 1e30}) {
    CoilFrame frame = good;
    frame[vx::kIndex].position.y() = bad;
    EXPECT_EQ(solver.solve_keyframe(frame, start, nullptr, 12), start);
  }
  CoilFrame frame = good;
  frame[vx::kThumb].orientation.x() = NAN;
  EXPECT_EQ(solver.solve_keyframe(frame, start, nullptr, 12), start);
  // The same solver must work again after the failures; otherwise returning the start every time
  // would pass.
  EXPECT_NE(solver.solve_keyframe(good, start, nullptr, 12), start);

  // With a negative tolerance Ceres refuses the options, so the solve fails before its first step.
  // The solver is built after the change so that it sees it.
  config_.inner_ik.function_tolerance = -1;
  EXPECT_EQ(KeyframeSolver(model_, config_, setup).solve_keyframe(good, start, nullptr, 12), start);
  EXPECT_EQ(standard_error.text(), "");
}

TEST_F(KeyframeSolverTest, ABatchStartsAnchorsFromTheTableAndSmoothsOnlyWithinTheMotion) {
  CoilFrames frames;
  JointTable table;
  // Frames 0 and 1 are the anchors, an open hand and a fist; the motion starts at frame 2 and is
  // nearly open. The table is offset from the truth, so a start taken from it differs from the
  // solution.
  for (const double curl : {0.0, 1.0, 0.1, 0.2, 0.3}) {
    frames.push_back(frame_at(model_, curled(model_.layout, curl)));
    table.push_back(curled(model_.layout, 0.8 * curl + 0.1));
  }
  KeyframeSolver solver(model_, config_, {.solve_fingers = {vx::kIndex}, .smooth = true});
  const auto batch = [&](const JointTable& q_table, bool warm_start) {
    return batch_solve_keyframes(model_.layout, {&solver, 1}, frames, q_table, config_,
                                 {.iterations = 2, .n_anchor = 2, .warm_start = warm_start});
  };
  const auto expect_solved = [&](const JointTable& q, int i, const JointVector& start, const JointVector* q_ref) {
    // Anchors and the first frame of motion get 40 iterations; later frames get the batch's 2,
    // since they start near their predecessor.
    const JointVector expected = solver.solve_keyframe(frames[i], start, q_ref, i < 3 ? 40 : 2);
    EXPECT_TRUE(near(q[i].head<5>(), expected.head<5>(), 1e-9)) << "frame " << i;
  };

  const JointTable q = batch(table, true);
  expect_solved(q, 0, table[0], nullptr);
  expect_solved(q, 1, table[1], nullptr);
  // The index finger's joints come from the solved fist, the rest from the table. There is no
  // smoothing towards the fist, because the recording does not move on from it.
  JointVector after_the_fist = table[2];
  after_the_fist.head<5>() = q[1].head<5>();
  expect_solved(q, 2, after_the_fist, nullptr);
  expect_solved(q, 3, q[2], &q[2]);
  EXPECT_EQ(q[4].segment<15>(5), table[4].segment<15>(5)) << "the other fingers keep their tabled pose";
  EXPECT_TRUE(q[4].tail<6>().isZero(0)) << "the thumb";

  // Without a table the first anchor starts from zero and the second from the first one's
  // solution.
  const JointTable untabled = batch({}, true);
  expect_solved(untabled, 0, JointVector::Zero(), nullptr);
  expect_solved(untabled, 1, untabled[0], nullptr);
  // Without a warm start, a later frame begins at its own row of the table and has no reference.
  expect_solved(batch(table, false), 4, table[4], nullptr);
}

TEST_F(KeyframeSolverTest, AMotionThatBeginsWithTheOpenHandIsNotLedAstrayByTheFistBeforeIt) {
  const JointTable anchors = {JointVector::Zero(), fist_reference_q()};
  JointVector stretched = JointVector::Zero();
  stretched[model_.layout.joints[vx::kLittle].proximal] = -0.1;
  const CoilFrame open = frame_at(model_, stretched);
  const CoilFrames frames = {open, frame_at(model_, anchors[1]), open};
  KeyframeSolver solver(model_, config_, {.solve_fingers = {vx::kLittle}, .smooth = true});
  const auto miss_m = [&](const JointVector& q) {
    return (frame_at(model_, q)[vx::kLittle].position - open[vx::kLittle].position).norm();
  };

  // The table has rows for the two anchors but none for the frame of motion, so its start must
  // come from elsewhere.
  const JointTable q =
      batch_solve_keyframes(model_.layout, {&solver, 1}, frames, anchors, config_, {.iterations = 12, .n_anchor = 2});
  // Starting from the fist alone ends more than 4 cm away. This is asserted first, as the next
  // line would prove nothing if that start also reached the target.
  ASSERT_GT(miss_m(solver.solve_keyframe(open, q[1], nullptr, 40)), 0.04) << "the trap is there";
  EXPECT_LT(miss_m(q[2]), 0.001);
}

TEST_F(KeyframeSolverTest, MetricsCountCoordinatesPointsAndAngles) {
  const JointTable q(2, fist_reference_q());
  CoilFrames frames(2, frame_at(model_, q[0]));
  frames[1][vx::kRing].position += Vector3d(0.003, 0.004, 0);
  frames[1][vx::kRing].orientation *= Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Vector3d::UnitY()));

  const CoilFitMetrics metrics = coil_fit_metrics(model_, q, frames, std::array{vx::kIndex, vx::kRing});
  // The one shifted coil is 5 mm off. The overall figure is taken over 2 frames * 2 fingers * 3
  // coordinates = 12 numbers, the finger's own over 2 points, and the angle is 0.4 / 4 coils.
  EXPECT_NEAR(metrics.pos_rms_m, 0.005 / std::sqrt(12), 1e-12);
  EXPECT_NEAR(metrics.ori_mean_rad, 0.1, 1e-12);
  EXPECT_NEAR(metrics.finger_rms_m[vx::kRing], 0.005 / std::sqrt(2), 1e-12);

  // Frame 1 has 1 of 4 parts of the weight, and 3 coordinates share its error, which gives 12
  // again.
  EXPECT_NEAR(weighted_coil_rmse(model_, q, {{1, 1.0}, {0, 3.0}}, frames, vx::kRing), 0.005 / std::sqrt(12), 1e-12);
  // With no positive weight the result is infinite, so it cannot pass for a perfect fit.
  EXPECT_EQ(weighted_coil_rmse(model_, q, {{1, 0.0}, {0, -1.0}}, frames, vx::kRing), INFINITY);
}

}  // namespace
}  // namespace vx_calib
