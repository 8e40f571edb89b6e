#include "ik/solver/hand_ik_solver.h"

#include <Eigen/Eigenvalues>
#include <vector>

#include "support/hand_model.h"
#include "support/numeric.h"

namespace vx_ik {
namespace {

using testing::DoubleEq;
using testing::ElementsAre;
using vx_test::error_of;

class Solver : public testing::Test {
 protected:
  void aim_at(const JointVector& posture) {
    reference.update(posture);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      const vx::RigidTransform coil = reference.frame_pose(reference.coil_frame(finger));
      targets[finger] = {coil.translation, Eigen::Quaterniond(coil.rotation)};
    }
  }

  SolveResult solve(HandIkSolver& solver) { return solver.solve(targets, valid, q, &pinch, sample_ns); }

  /// One frame whose sample was taken `dt_s` after the last, with every joint at `angle`.
  void step(HandIkSolver& solver, double dt_s, double angle) {
    solver.update_disturb_blend(dt_s);
    sample_ns += static_cast<uint64_t>(dt_s * 1e9);
    aim_at(JointVector::Constant(angle));
    solve(solver);
  }

  double coil_error_mm(int finger) const {
    return (model.coil_position(finger) - targets[finger].position).norm() * vx::kMmPerM;
  }

  IkConfig config = parse_ik_config(embedded_ik_config_toml());
  HandModel model = vx_test::default_model();
  HandModel reference = model;
  vx::PerFinger<vx::Pose> targets;
  vx::PerFinger<bool> valid = {true, true, true, true, true};
  JointVector q = JointVector::Zero();
  uint64_t sample_ns = 1'000'000'000;
  PinchSolveInput pinch{.d_target = {0, 0, 0, 0}, .partner_weights = {0, 0, 0, 0}, .winner = {}};
};

TEST_F(Solver, StaysWithinTheLimitsAndLeavesTheModelAtItsSolution) {
  HandIkSolver solver(model, config);
  std::mt19937 random(4);
  for (int frame = 0; frame < 60; ++frame) {
    // Jumps make Ceres reject steps; at rest it ends on a step too small to take.
    if (frame % 15 == 0) aim_at(1.3 * vx_test::random_q(model.tree(), random));
    ASSERT_TRUE(solve(solver).usable);
    ASSERT_TRUE((q.array() >= model.bounds().lower.array() && q.array() <= model.bounds().upper.array()).all());
    reference.update(q);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      ASSERT_EQ(model.tip_position(finger), reference.tip_position(finger)) << "frame " << frame;
    }
  }
}

TEST_F(Solver, IterationsFollowTheLastErrorOfTheFingersThatCount) {
  HandIkSolver solver(model, config);
  EXPECT_EQ(solver.iteration_limit(), 4);
  // A straight finger cannot reach further, so all of this stays as error.
  const auto limit_with_index_beyond_reach = [&](double error_m) {
    aim_at(q.setZero());
    targets[vx::kIndex].position.z() += error_m;
    solve(solver);
    return solver.iteration_limit();
  };
  EXPECT_EQ(limit_with_index_beyond_reach(5 * 0.004), 2);
  EXPECT_EQ(limit_with_index_beyond_reach(5 * 0.008), 3);
  EXPECT_EQ(limit_with_index_beyond_reach(5 * 0.014), 4);

  solver.set_finger_disturb(vx::kIndex, true);
  solver.update_disturb_blend(0.01);
  EXPECT_EQ(solver.iteration_limit(), 2);
  solver.set_finger_disturb(vx::kIndex, false);
  solver.update_disturb_blend(0.02);
  EXPECT_EQ(limit_with_index_beyond_reach(0.1), 2);
  solver.update_disturb_blend(0.01);
  EXPECT_EQ(limit_with_index_beyond_reach(0.1), 4);
  valid[vx::kIndex] = false;
  EXPECT_EQ(limit_with_index_beyond_reach(0.1), 2);
}

TEST_F(Solver, WeighsEveryTermByValidityPinchAndDisturbance) {
  config.disturb.w_reg = 0.05;
  HandIkSolver solver(model, config);
  const HandIkSolver::Costs& costs = solver.costs();
  aim_at(q);
  valid[vx::kMiddle] = false;
  pinch.partner_weights = {0.8, 0.8, 0.8, 0.8};
  pinch.c_thumb = 0.7;
  pinch.w_eff = 400;
  solve(solver);
  EXPECT_THAT(costs.pinch->partner_weights, testing::Each(0));
  EXPECT_THAT(costs.coil->finger_on, ElementsAre(0.7, 1, 0, 1, 1));

  solver.set_pinch_enabled(true);
  solver.set_finger_disturb(vx::kRing, true);
  solver.update_disturb_blend(0.01);
  solve(solver);
  EXPECT_EQ(costs.pinch->sqrt_w, 20);
  EXPECT_THAT(costs.pinch->partner_weights, ElementsAre(0.8, 0.8, DoubleEq(0.6), 0.8));
  EXPECT_THAT(costs.coil->pos_scale, ElementsAre(1, 1, 1, DoubleEq(std::sqrt(5.0 / 220)), 1));
  EXPECT_THAT(costs.coil->rot_scale, ElementsAre(1, 1, 1, DoubleEq(std::sqrt(0.09 / 0.08)), 1));
  EXPECT_THAT(costs.soft_neg->row_scale, ElementsAre(1, 1, 0.75, 1, 1, 0.75, 1));
  // The strongest pull, where the coil is weakest, has the finger's blend of the two weights.
  const auto strongest_pull = [&](int finger) {
    const std::vector<int>& joints = find_finger_joints(model.tree(), finger).all;
    const Eigen::MatrixXd sqrt_weights = costs.reg_zero->sqrt_weights()(joints, joints);
    return std::sqrt(
        (sqrt_weights.transpose() * sqrt_weights).selfadjointView<Eigen::Upper>().eigenvalues().maxCoeff());
  };
  EXPECT_NEAR(strongest_pull(vx::kRing), std::sqrt(0.02), 1e-3);
  EXPECT_NEAR(strongest_pull(vx::kIndex), std::sqrt(0.01), 1e-3);

  solver.set_finger_disturb(vx::kRing, false);
  solver.set_finger_disturb(vx::kThumb, true);
  solver.update_disturb_blend(0.005);
  solve(solver);
  EXPECT_THAT(costs.pinch->partner_weights, testing::Each(DoubleEq(0.7)));
  EXPECT_DOUBLE_EQ(costs.coil->pos_scale[vx::kRing], std::sqrt((0.875 * 220 + 0.125 * 5) / 220));
}

TEST_F(Solver, WithOnlyTheCoilTermItFindsThePostureExactly) {
  HandIkSolver solver(model,
                      parse_ik_config("weights = {w_reg = 0, w_reg_smooth = 0}\nsolver.max_iters_small_err = 30"));
  aim_at(JointVector::Constant(0.4));
  for (int frame = 0; frame < 10; ++frame) solver.solve(targets, valid, q, nullptr);
  EXPECT_TRUE(vx_test::near(q, JointVector::Constant(0.4), 1e-4));
}

TEST_F(Solver, FindsABentHandWithoutPullingItStraight) {
  HandIkSolver solver(model, config);
  aim_at(JointVector::Constant(0.4));
  for (int frame = 0; frame < 240; ++frame) solve(solver);
  // Perfect coils on a still hand: every tip should come out nearer than the coils' own error, 0.44 mm.
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    EXPECT_LT((model.tip_position(finger) - reference.tip_position(finger)).norm(), 0.0005) << finger;
  }
}

TEST_F(Solver, TheSmoothingLooksAheadByTheLastSpeedOfEachFingerThatItsCoilHolds) {
  HandIkSolver solver(model, config);
  step(solver, 1.0 / 120, 0.30);
  step(solver, 1.0 / 120, 0.31);
  const JointVector before = q;
  step(solver, 1.0 / 120, 0.32);
  const JointVector last = q;
  solver.set_finger_disturb(vx::kIndex, true);
  valid[vx::kMiddle] = false;
  step(solver, 1.0 / 60, 0.34);  // Twice the time: twice the way.

  JointVector expected = last + 2 * (last - before);
  for (const int finger : {vx::kIndex, vx::kMiddle}) {
    for (const int joint : find_finger_joints(model.tree(), finger).all) expected[joint] = last[joint];
  }
  EXPECT_TRUE(vx_test::near(solver.costs().reg_smooth->q_ref, expected, 1e-12));
  EXPECT_GT((last - before).norm(), 0.01);
}

TEST_F(Solver, TheSmoothingLooksNoFurtherAheadThanTheLastSamplesTell) {
  HandIkSolver solver(model, config);
  // More than twice the last gap, more than a tenth of a second, and a frame without a new sample.
  for (const double gap_s : {0.03, 0.5, 0.0}) {
    step(solver, 1.0 / 120, 0.30);
    step(solver, 1.0 / 120, 0.31);
    const JointVector last = q;
    step(solver, gap_s, 0.36);
    EXPECT_TRUE(vx_test::near(solver.costs().reg_smooth->q_ref, last, 1e-12)) << gap_s;
  }
  // The next sample looks ahead again, by the speed between the two samples before it.
  step(solver, 1.0 / 120, 0.30);
  const JointVector first = q;
  step(solver, 1.0 / 120, 0.31);
  step(solver, 0.0, 0.31);
  const JointVector refined = q;
  step(solver, 1.0 / 120, 0.32);
  EXPECT_TRUE(vx_test::near(solver.costs().reg_smooth->q_ref, refined + (refined - first), 1e-12));
  EXPECT_GT((refined - first).norm(), 0.01);
  // Nor without the times of the samples.
  step(solver, 1.0 / 120, 0.30);
  step(solver, 1.0 / 120, 0.31);
  const JointVector last = q;
  solver.solve(targets, valid, q, &pinch, std::nullopt);
  EXPECT_TRUE(vx_test::near(solver.costs().reg_smooth->q_ref, last, 1e-12));
}

TEST_F(Solver, StartsAheadTheFingersThatTheirCoilsHoldInEveryDirection) {
  // Without an iteration a solve ends where it started.
  IkConfig still = config;
  still.solver.max_iters_default = still.solver.max_iters_small_err = still.solver.max_iters_mid_err = 0;
  still.schedule.err_mm_converged = 0;
  for (const bool pinching : {false, true}) {
    HandIkSolver solver(model, still);
    solver.set_pinch_enabled(true);
    pinch.partner_weights = {pinching ? 1.0 : 0.0, 0, 0, 0};
    for (const double angle : {0.80, 0.81, 0.82}) {
      q = JointVector::Constant(angle);
      sample_ns += 8'333'333;
      aim_at(q);
      ASSERT_TRUE(solve(solver).usable);
    }
    // The thumb's coil cannot tell apart a turn that its two roll joints share, and a pinch moves the index by more
    // than its coil: those start where they were.
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      const bool stays = finger == vx::kThumb || (pinching && finger == vx::kIndex);
      const double expected = stays ? 0.82 : 0.83;
      for (const int joint : find_finger_joints(model.tree(), finger).all) {
        EXPECT_NEAR(q[joint], std::clamp(expected, model.bounds().lower[joint], model.bounds().upper[joint]), 1e-12)
            << "finger " << finger << " joint " << joint << " pinching " << pinching;
      }
    }
  }
}

/// Two solvers alike but that one never goes on past its iteration limit, on the same frames.
class Continuation : public Solver {
 protected:
  Continuation() { restart(); }

  void restart() {
    IkConfig stopping_config = config;
    stopping_config.schedule.err_mm_converged = 0;
    going_on.emplace(model, config);
    stopping.emplace(other, stopping_config);
    q.setZero();
  }

  /// Both from the same start; the stopping solver's result.
  JointVector both_solve() {
    JointVector q_other = q;
    solve(*going_on);
    stopping->solve(targets, valid, q_other, &pinch, sample_ns);
    sample_ns += 8'333'333;
    return q_other;
  }

  void both_disturb(int finger) {
    for (HandIkSolver* solver : {&*going_on, &*stopping}) {
      solver->set_finger_disturb(finger, true);
      solver->update_disturb_blend(0.01);
    }
  }

  /// Over the fingers other than `left_out`.
  double mean_error_mm(const HandModel& solved, int left_out) const {
    double sum_mm = 0;
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      if (finger != left_out) sum_mm += (solved.coil_position(finger) - targets[finger].position).norm();
    }
    return sum_mm * vx::kMmPerM / (vx::kFingerCount - 1);
  }

  HandModel other = model;
  std::optional<HandIkSolver> going_on;
  std::optional<HandIkSolver> stopping;
};

TEST_F(Continuation, GoesOnWhileTheCoilsAreFarEvenWithAFingerDisturbed) {
  for (const bool disturbed : {false, true}) {
    restart();
    aim_at(q);
    both_solve();
    both_solve();
    if (disturbed) both_disturb(vx::kLittle);
    ASSERT_EQ(going_on->iteration_limit(), 2);
    aim_at(JointVector::Constant(0.3));
    both_solve();
    EXPECT_GT(mean_error_mm(other, vx::kLittle), config.schedule.err_mm_converged) << disturbed;
    EXPECT_LT(mean_error_mm(model, vx::kLittle), mean_error_mm(other, vx::kLittle) / 2) << disturbed;
  }
}

// A coil that the frame does not mean to meet, or cannot, lets the solve end at its limit once the fingers have gone as
// far toward it as they can.
TEST_F(Continuation, IsNotKeptGoingByACoilThatIsHeldOffOrOutOfReach) {
  enum class Case { kBeyondReach, kThumbPinched, kDisturbed };
  for (const Case held_off : {Case::kBeyondReach, Case::kThumbPinched, Case::kDisturbed}) {
    restart();
    for (HandIkSolver* solver : {&*going_on, &*stopping}) solver->set_pinch_enabled(true);
    aim_at(q);
    pinch.partner_weights = {0, 0, 0, 0};
    for (int frame = 0; frame < 30; ++frame) both_solve();

    switch (held_off) {
      case Case::kBeyondReach:  // A straight finger cannot reach further.
        targets[vx::kIndex].position.z() += 0.02;
        break;
      case Case::kThumbPinched:
        pinch.partner_weights = {1, 0, 0, 0};
        pinch.d_target = {0.01, 0, 0, 0};
        pinch.w_eff = 135;
        targets[vx::kThumb].position.x() += 0.01;
        break;
      case Case::kDisturbed:
        both_disturb(vx::kRing);
        targets[vx::kRing].position.z() -= 0.02;
        break;
    }
    for (int frame = 0; frame < 30; ++frame) both_solve();
    for (int frame = 0; frame < 5; ++frame) {
      const JointVector stopped = both_solve();
      EXPECT_EQ(q, stopped) << static_cast<int>(held_off) << " frame " << frame;
    }
  }
}

// Ceres calls the check after each iteration; a step that it refused moved nothing, so it cannot ask for more.
TEST_F(Continuation, AStepThatCeresRefusedGainedNothing) {
  aim_at(q);
  for (int frame = 0; frame < 3; ++frame) solve(*going_on);
  const int limit = going_on->iteration_limit();
  aim_at(JointVector::Constant(0.3));
  solve(*going_on);  // Sets the check up for these targets; its coils are not met yet.
  const HandIkSolver::Costs& costs = going_on->costs();
  ceres::IterationCallback& check = *going_on->options().callbacks.at(0);
  const auto stand_at = [&](const JointVector& at) {
    std::vector<double> residuals(costs.coil->num_residuals());
    std::vector<double> jacobian(residuals.size() * VX_IK_NQ);
    const double* parameters = at.data();
    double* jacobian_data = jacobian.data();
    going_on->move_model_to(at);
    costs.coil->Evaluate(&parameters, residuals.data(), &jacobian_data);
  };
  const auto after = [&](int iteration, bool taken) {
    ceres::IterationSummary summary;
    summary.iteration = iteration;
    summary.step_is_successful = taken;
    return check(summary);
  };
  stand_at(JointVector::Constant(0.1));
  ASSERT_EQ(after(0, true), ceres::SOLVER_CONTINUE);
  stand_at(JointVector::Constant(0.2));
  ASSERT_EQ(after(limit, true), ceres::SOLVER_CONTINUE);  // Nearer by far more than the noise.
  EXPECT_EQ(after(limit + 1, false), ceres::SOLVER_TERMINATE_SUCCESSFULLY);
}

TEST_F(Solver, ThePullTowardZeroTrustsACoilLessAsItsErrorGrows) {
  HandIkSolver solver(model, config);
  const std::vector<int>& joints = find_finger_joints(model.tree(), vx::kIndex).all;
  // As a quadratic weight.
  const auto weakest_pull = [&] {
    const Eigen::MatrixXd sqrt_weights = solver.costs().reg_zero->sqrt_weights()(joints, joints);
    return (sqrt_weights.transpose() * sqrt_weights).selfadjointView<Eigen::Upper>().eigenvalues().minCoeff();
  };
  // With the index straight and its coil ever further out of reach, each frame's pull follows the error of the last.
  std::vector<std::pair<double, double>> pull_by_error;
  double error_mm = 1e9;
  for (double beyond_m = 0.0; beyond_m < 0.06; beyond_m += 0.0005) {
    aim_at(JointVector::Zero());
    targets[vx::kIndex].position.z() += beyond_m;
    solve(solver);
    if (beyond_m > 0) pull_by_error.emplace_back(error_mm, weakest_pull());
    error_mm = coil_error_mm(vx::kIndex);
  }
  const double untrusted = config.weights.w_reg;
  double largest_change = 0;
  for (size_t i = 0; i < pull_by_error.size(); ++i) {
    const auto [error, pull] = pull_by_error[i];
    if (error < config.schedule.err_mm_small - 2) {
      EXPECT_LT(pull, 0.1 * untrusted) << error;
    } else if (error > config.schedule.err_mm_small + 2) {
      EXPECT_NEAR(pull, untrusted, 1e-12) << error;
    }
    if (i > 0) largest_change = std::max(largest_change, std::abs(pull - pull_by_error[i - 1].second));
  }
  EXPECT_GT(pull_by_error.back().first, config.schedule.err_mm_small + 2);
  EXPECT_LT(largest_change, 0.2 * untrusted);
}

// Ceres takes a Jacobian at each point that it moves to, but may end on a last step too small to count without one.
TEST_F(Solver, TakesTheCoilsInformationFromWhereTheLastSolveEnded) {
  HandIkSolver solver(model, config);
  std::mt19937 random(8);
  for (int frame = 0; frame < 12; ++frame) {
    if (frame % 4 == 0) aim_at(0.5 * vx_test::random_q(model.tree(), random));
    solve(solver);
    const CombinedCoilPoseCost& cost = *solver.costs().coil;
    const Eigen::MatrixXd last = cost.last_jacobian().rows;
    Eigen::Matrix<double, 30, VX_IK_NQ, Eigen::RowMajor> fresh;
    Eigen::Matrix<double, 30, 1> residuals;
    const double* parameters = q.data();
    double* jacobians = fresh.data();
    cost.Evaluate(&parameters, residuals.data(), &jacobians);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      const Eigen::MatrixXd information = last.middleRows<6>(6 * finger).transpose() * last.middleRows<6>(6 * finger);
      const Eigen::MatrixXd expected = fresh.middleRows<6>(6 * finger).transpose() * fresh.middleRows<6>(6 * finger);
      EXPECT_LT((information - expected).norm(), 0.01 * expected.norm()) << frame << " " << finger;
    }
  }
}

// Where absurd samples can leave it, with both roll joints against their limits and its coil 44 mm away.
TEST_F(Solver, AFingerCaughtAgainstItsLimitsStartsAnew) {
  HandIkSolver solver(model, config);
  const std::vector<int>& thumb = find_finger_joints(model.tree(), vx::kThumb).all;
  const std::array caught = {0.552, 0.308, -1.571, 1.125, -1.571, 1.573};
  for (size_t i = 0; i < thumb.size(); ++i) {
    q[thumb[i]] = std::clamp(caught[i], model.bounds().lower[thumb[i]], model.bounds().upper[thumb[i]]);
  }
  aim_at(JointVector::Constant(0.1));
  const JointVector start = q;
  for (int frame = 0; frame < 60; ++frame) step(solver, 1.0 / 120, 0.1);
  EXPECT_LT((model.tip_position(vx::kThumb) - reference.tip_position(vx::kThumb)).norm(), 0.003);

  // Without its coil it has nothing to start anew toward, and stays about where it was.
  HandIkSolver other(model, config);
  q = start;
  for (int frame = 0; frame < 3; ++frame) step(other, 1.0 / 120, 0.1);  // The last leaves it caught.
  const JointVector held = q;
  valid[vx::kThumb] = false;
  step(other, 1.0 / 120, 0.1);
  for (const int joint : thumb) {
    const double neutral = std::clamp(0.0, model.bounds().lower[joint], model.bounds().upper[joint]);
    EXPECT_LT(std::abs(q[joint] - held[joint]), std::abs(neutral - held[joint]) / 2 + 1e-3) << joint;
  }
}

TEST_F(Solver, RefusesWhatItCannotSolve) {
  HandIkSolver solver(model, config);
  EXPECT_EQ(error_of([&] { solver.solve(targets, valid, q, nullptr); }), "ik: pinch residual requires PinchSolveInput");
  pinch.d_target.pop_back();
  EXPECT_EQ(error_of([&] { solve(solver); }), "ik: pinch vector size mismatch");
  valid = {};
  EXPECT_THAT(solve(solver), testing::FieldsAre(false, 0, 0));
  EXPECT_TRUE(q.isZero());

  EXPECT_EQ(error_of([&] { HandIkSolver(model, {}).set_pinch_enabled(true); }), "ik: pinch.enabled but fingers empty");
  config.robust.delta_rot = 0.1;
  EXPECT_EQ(error_of([&] { HandIkSolver(model, config); }),
            "ik: Huber (delta_pos/rot > 0) not supported; use reuse path with delta<=0");
}

}  // namespace
}  // namespace vx_ik
