#include "ik/solver/hand_ik_solver.h"

#include <Eigen/Eigenvalues>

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

  SolveResult solve(HandIkSolver& solver) { return solver.solve(targets, valid, q, &pinch); }

  /// One frame `dt_s` after the last, with every joint at `angle`.
  void step(HandIkSolver& solver, double dt_s, double angle) {
    solver.update_disturb_blend(dt_s);
    aim_at(JointVector::Constant(angle));
    solve(solver);
  }

  IkConfig config = parse_ik_config(embedded_ik_config_toml());
  HandModel model = vx_test::default_model();
  HandModel reference = model;
  vx::PerFinger<vx::Pose> targets;
  vx::PerFinger<bool> valid = {true, true, true, true, true};
  JointVector q = JointVector::Zero();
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
    return costs.reg_zero->sqrt_weights()(joints, joints)
        .eval()
        .selfadjointView<Eigen::Upper>()
        .eigenvalues()
        .maxCoeff();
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

TEST_F(Solver, TheSmoothingLooksNoFurtherAheadThanTheLastFramesTell) {
  HandIkSolver solver(model, config);
  for (const double pause_s : {0.03, 0.5}) {  // More than twice the last frame, and more than a tenth of a second.
    step(solver, 1.0 / 120, 0.30);
    step(solver, 1.0 / 120, 0.31);
    const JointVector last = q;
    step(solver, pause_s, 0.36);
    EXPECT_TRUE(vx_test::near(solver.costs().reg_smooth->q_ref, last, 1e-12)) << pause_s;
  }
}

TEST_F(Solver, GoesOnWhileTheCoilsAreFarButNotWhileAFingerIsDisturbed) {
  IkConfig stopping = config;
  stopping.schedule.err_mm_converged = 0;
  HandModel other = model;
  HandIkSolver going_on(model, config);
  HandIkSolver stopping_solver(other, stopping);
  const auto mean_error_mm = [&](const HandModel& solved) {
    double sum_mm = 0;
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      sum_mm += (solved.coil_position(finger) - targets[finger].position).norm() * vx::kMmPerM;
    }
    return sum_mm / vx::kFingerCount;
  };
  const auto both_jump_to = [&](double angle) {
    JointVector q_other = q;
    aim_at(JointVector::Constant(angle));
    solve(going_on);
    stopping_solver.solve(targets, valid, q_other, &pinch);
    return q_other;
  };
  both_jump_to(0.0);
  both_jump_to(0.0);
  ASSERT_EQ(going_on.iteration_limit(), 2);
  both_jump_to(0.3);
  EXPECT_GT(mean_error_mm(other), config.schedule.err_mm_converged);
  EXPECT_LT(mean_error_mm(model), mean_error_mm(other) / 2);

  for (HandIkSolver* solver : {&going_on, &stopping_solver}) {
    solver->set_finger_disturb(vx::kLittle, true);
    solver->update_disturb_blend(0.01);
  }
  q.setZero();
  both_jump_to(0.0);
  EXPECT_EQ(both_jump_to(0.3), q);
}

TEST_F(Solver, RefusesWhatItCannotSolve) {
  HandIkSolver solver(model, config);
  EXPECT_EQ(error_of([&] { solver.solve(targets, valid, q, nullptr); }), "ik: pinch residual requires PinchSolveInput");
  pinch.d_target.pop_back();
  EXPECT_EQ(error_of([&] { solve(solver); }), "ik: pinch vector size mismatch");
  valid = {};
  EXPECT_THAT(solve(solver), testing::FieldsAre(false, 0));
  EXPECT_TRUE(q.isZero());

  EXPECT_EQ(error_of([&] { HandIkSolver(model, {}).set_pinch_enabled(true); }), "ik: pinch.enabled but fingers empty");
  config.robust.delta_rot = 0.1;
  EXPECT_EQ(error_of([&] { HandIkSolver(model, config); }),
            "ik: Huber (delta_pos/rot > 0) not supported; use reuse path with delta<=0");
}

}  // namespace
}  // namespace vx_ik
