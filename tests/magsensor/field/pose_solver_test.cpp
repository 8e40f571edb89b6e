/*
 * Tests how a finger pose is recovered from a coupling matrix, and how the resulting positions are
 * filtered. Closed-form guesses give the starting points, solve_pose_lm refines one start,
 * global_pose_search picks among many, and track_pose carries a lock from call to call in
 * PoseSolverState. Couplings come from a simulated glove whose field cannot tell p from -p, so
 * much of the checking concerns which of the two is reported. The filter tests stand apart and use
 * only PositionFilter.
 */
#include <gtest/gtest.h>

#include "magsensor/field/pose_guess.h"
#include "magsensor/field/pose_lm.h"
#include "magsensor/field/track_pose.h"
#include "simulated_channel.h"
#include "support/numeric.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using vx_test::near;

// A half turn about z. Its quaternion has a single non-zero component, which is the axis that the
// stall test below stays close to.
const Matrix3d kStraightFinger = Vector3d(-1, -1, 1).asDiagonal();

/// A flawless glove, whose field is the same at p and at −p.
class PoseSolver : public testing::Test {
 protected:
  // googletest builds a new fixture for each test, so a lock or a count of misses in solver does
  // not reach the next one.
  PoseSolver() { prepare_field_model(solver, params, 120); }

  CouplingMatrix coupling_at(const Vector3d& position_m, const Matrix3d& rotation = kStraightFinger) {
    return vx_sim::coupling({}, {}, {rotation, vx::kMmPerM * position_m}).transpose();
  }

  const ChannelModelParams params = vx_test::channel_params({}, vx::kIndex);
  const Vector3d fingertip{-0.035, 0.073, -0.057};
  PoseSolverState solver;
};

TEST_F(PoseSolver, StopsAtOnceAtTheSolutionAndAtItsIterationLimit) {
  const CoilPose start{fingertip, Eigen::Quaterniond(kStraightFinger)};
  const PoseLmResult exact = solve_pose_lm(solver.model, coupling_at(fingertip), start, kPoseLmOptionsFree);
  EXPECT_TRUE(exact.converged);
  // Even a perfect start costs one iteration, the one that finds nothing left to improve.
  EXPECT_EQ(exact.iterations, 1);

  const CouplingMatrix elsewhere = coupling_at(1.2 * fingertip);
  // With no iterations allowed the solver must hand back the start untouched, together with the
  // cost of that start.
  const PoseLmResult cut = solve_pose_lm(solver.model, elsewhere, start, {.max_iterations = 0});
  EXPECT_FALSE(cut.converged);
  EXPECT_EQ(cut.pose.position, fingertip);
  EXPECT_NEAR(cut.cost, coupling_cost(solver.model, elsewhere, start), 1e-9);
}

TEST_F(PoseSolver, DoesNotStallWhenTheQuaternionLiesNearAnAxis) {
  std::mt19937 random(3);
  for (const PoseSolverOptions& options : {kPoseLmOptionsLocked, kPoseLmOptionsAcquisition}) {
    double worst_deg = 0;
    for (int run = 0; run < 100; ++run) {
      // The deviation runs through six sizes, from 0.1 degrees at run 0 down to 0.000001 at run 5,
      // and then repeats.
      const Vector3d base = vx_test::random_finger_pose_mm(random).translation / vx::kMmPerM;
      // A solved pose is never exactly on the axis, and a hair beside it is the hard case.
      const Matrix3d hair = vx::euler_deg_to_rotation(std::pow(10, -1 - run % 6) * Vector3d(1, -0.7, 0.4));
      CoilPose pose{base, Eigen::Quaterniond(hair * kStraightFinger)};
      for (int flex_deg = 1; flex_deg <= 15; ++flex_deg) {
        const Matrix3d flex(Eigen::AngleAxisd(-flex_deg * vx::kRadPerDeg, Vector3d::UnitX()));
        const Matrix3d rotation = flex * kStraightFinger;
        // The sensor swings about a pivot 40 mm from it along y, so position and rotation change
        // together, and at a flex of zero the position is base.
        const Vector3d position = base + (flex - Matrix3d::Identity()) * Vector3d(0, 0.04, 0);
        // Each solve starts from the previous result, so a stall at one degree of flex is carried
        // into the next and shows in worst_deg.
        pose = solve_pose_lm(solver.model, coupling_at(position, rotation), pose, options).pose;
        worst_deg = std::max(worst_deg, vx::quat_angle_deg(pose.orientation, Eigen::Quaterniond(rotation)));
      }
    }
    EXPECT_LT(worst_deg, 0.001);
  }
}

TEST_F(PoseSolver, GuessesRangeAndDirectionInClosedForm) {
  // The last argument is the squared norm of the coupling, which for a dipole is 6 m^2 / r^6. Here
  // 6 * 0.05^2 / r^6 = 15 gives r^6 = 0.001, so r = sqrt(0.1).
  EXPECT_NEAR(guess_range(solver.model, 0.05, 15), std::sqrt(0.1), 1e-12);
  // The formula alone would give about 0.007 m here and 3.4 m on the next line; the guess is held
  // between 0.01 and 2 m.
  EXPECT_EQ(guess_range(solver.model, 0.05, 1e11), 0.01);
  EXPECT_EQ(guess_range(solver.model, 0.05, 1e-5), 2.0);

  // Nothing about this glove is symmetric, but its field is a pure dipole's.
  vx_sim::GloveParams glove;
  glove.transmitter.moments = Matrix3d{{0.05, 0.02, 0}, {0, 0.04, 0.01}, {-0.01, 0, 0.06}};
  glove.receivers[0].gain = Matrix3d{{1, 0.3, 0}, {0, 0.8, 0.2}, {0.1, 0, 1.2}};
  const FieldModel model(vx_test::channel_params(glove, 0), FieldUse::kScoring);
  const Matrix3d rotation = vx::euler_deg_to_rotation({30, -40, 100});
  const AcquisitionSetup setup = fibonacci_start_candidates(model, predict_coupling(model, fingertip, rotation), 18);
  ASSERT_EQ(setup.candidates.size(), 56U);
  // The absolute value is needed because the field leaves the sign of the direction open.
  EXPECT_NEAR(std::abs(setup.candidates[0].normalized().dot(fingertip.normalized())), 1, 1e-12);
  // The last of 18 Fibonacci directions has z = 1 - 35/18 = -17/18, which is 1/18 - 1, and it is
  // placed at 0.35 times the range of the first candidate.
  EXPECT_NEAR(setup.candidates.back().z(), 0.35 * setup.candidates[0].norm() * (1.0 / 18 - 1), 1e-12);
  EXPECT_TRUE(near(guess_pose_at(model, setup.coupling, fingertip).orientation.toRotationMatrix(), rotation, 1e-9));
}

TEST_F(PoseSolver, TheSearchPrefersAnAdmissiblePoseButSettlesForAnother) {
  const AcquisitionOptions options = ChannelTrackerSettings().search_options();
  // The coupling made at -fingertip equals the one at fingertip, and the search must report the
  // admissible one of the pair.
  const auto near_by = global_pose_search(coupling_at(-fingertip), params, options);
  ASSERT_TRUE(near_by);
  EXPECT_TRUE(near_by->admissible);
  EXPECT_TRUE(near(near_by->pose.position, fingertip, 1e-6));

  const auto far_off = global_pose_search(coupling_at(3 * fingertip), params, options);
  ASSERT_TRUE(far_off);
  EXPECT_FALSE(far_off->admissible);
  // Only the distance is compared, since either of the two mirrored positions would explain the
  // field.
  EXPECT_NEAR(far_off->pose.position.norm(), 3 * fingertip.norm(), 1e-5);

  EXPECT_FALSE(global_pose_search(CouplingMatrix::Zero(), params, options));
  EXPECT_FALSE(global_pose_search(CouplingMatrix::Constant(NAN), params, options));
  EXPECT_LT(acquisition_cost_refined(coupling_at(fingertip), params), 1e-6);
  // Negating a 3x3 matrix flips the sign of its determinant, which no position or rotation can do
  // to a dipole's coupling, so every pose fits badly.
  EXPECT_GT(acquisition_cost_refined(-coupling_at(fingertip), params), 1000);
}

TEST_F(PoseSolver, SaysWhyItHasNoPose) {
  PoseSolverState unprepared;
  EXPECT_EQ(track_pose(unprepared, coupling_at(fingertip)).status, TrackStatus::kNotPrepared);
  EXPECT_EQ(track_pose(solver, CouplingMatrix::Zero()).status, TrackStatus::kNoSignal);
  EXPECT_EQ(track_pose(solver, -coupling_at(fingertip)).status, TrackStatus::kSolveFailed);

  const std::pair<double, TrackStatus> wild_values[] = {
      {NAN, TrackStatus::kNotFinite}, {INFINITY, TrackStatus::kNotFinite}, {1e200, TrackStatus::kSolveFailed}};
  for (const auto& [value, status] : wild_values) {
    CouplingMatrix measured = coupling_at(fingertip);
    measured(1, 2) = value;
    EXPECT_EQ(track_pose(solver, measured).status, status) << value;
    EXPECT_FALSE(solver.locked);
  }
}

TEST_F(PoseSolver, TheThirdMissDropsTheLockAndSearchesInTheSameCall) {
  ASSERT_TRUE(near(track_pose(solver, coupling_at(fingertip)).position, fingertip, 1e-6));
  const Vector3d out_of_reach = 2.9 * fingertip;
  // Copied after the lock is won, so both states start the misses locked and differ only in
  // free_search.
  PoseSolverState without_search = solver;
  without_search.free_search = false;
  for (int miss = 1; miss <= 3; ++miss) {
    // The first two misses report nothing. On the third the lock goes and the search finds the new
    // place at once, so that call is already valid.
    EXPECT_EQ(track_pose(solver, coupling_at(out_of_reach)).valid, miss == 3);
    EXPECT_FALSE(track_pose(without_search, coupling_at(out_of_reach)).valid);
  }
  EXPECT_TRUE(near(solver.last_pose.position, out_of_reach, 1e-5));

  EXPECT_FALSE(track_pose(without_search, coupling_at(fingertip)).valid);
  // With the search off, a reset supplies the new start. It lies on the mirrored side, and so the
  // answer is -fingertip although the coupling was made at fingertip.
  reset_track_quality(without_search, -0.9 * fingertip);
  EXPECT_TRUE(near(track_pose(without_search, coupling_at(fingertip)).position, -fingertip, 1e-6));
}

TEST_F(PoseSolver, ASolutionThatSlipsIntoTheOtherHemisphereIsMirroredBack) {
  const Vector3d level{0.02, 0.08, 0.005};
  reset_track_quality(solver, level);
  track_pose(solver, coupling_at(level));
  // The next solve now starts in the mirrored place, where the field fits equally well. Since
  // -level is the lower of the two, choosing by the sign of z alone would keep the wrong one.
  solver.last_pose.position = -level;
  EXPECT_TRUE(near(track_pose(solver, coupling_at(level)).position, level, 1e-6));
  // The stored pose has to be mirrored too, or the next call would start from the wrong side
  // again.
  EXPECT_TRUE(near(solver.last_pose.position, level, 1e-6));
}

TEST(PositionFilter, EqualsTheFullSixStateKalmanFilter) {
  using Matrix6d = Eigen::Matrix<double, 6, 6>;
  Matrix6d f = Matrix6d::Identity();
  f.topRightCorner<3, 3>() = Matrix3d::Identity() / 120;
  const auto h = Eigen::Matrix<double, 3, 6>::Identity().eval();
  Matrix6d p = 100 * Matrix6d::Identity();
  // The reference starts at rest on the first measurement, which for i = 0 is (0, 50, 0).
  Eigen::Matrix<double, 6, 1> x{0, 50, 0, 0, 0, 0};

  PositionFilter filter(120);
  for (int i = 0; i < 300; ++i) {
    // Consecutive points lie less than 6 mm apart, so the jump rejection tested below stays out of
    // the comparison.
    const Vector3d z(0.5 * i, 50 * std::cos(0.1 * i), i % 3);
    filter.update(z);
    x = f * x;
    p = f * p * f.transpose() + 8 * Matrix6d::Identity();
    const Eigen::Matrix<double, 6, 3> k =
        p * h.transpose() * (h * p * h.transpose() + 5 * Matrix3d::Identity()).inverse();
    x += k * (z - h * x);
    p = (Matrix6d::Identity() - k * h) * p;
    // A deviation would feed into the later steps, so the first one ends the test.
    ASSERT_TRUE(near(filter.position_mm(), x.head<3>(), 1e-9)) << i;
  }
}

TEST(PositionFilter, BelievesAJumpOnlyTheFourthTime) {
  PositionFilter filter(120);
  filter.update({0, 0, 0});
  for (int jump = 1; jump <= 4; ++jump) {
    filter.update({100.1, 0, 0});
    // Three jumps leave the position exactly at 0. The fourth puts it exactly on the measurement,
    // so the filter restarts there instead of blending.
    EXPECT_EQ(filter.position_mm().x(), jump < 4 ? 0 : 100.1);
  }
  // A step of exactly 100 mm still counts as motion: it is blended in at once, where 100.1 mm was
  // refused.
  filter.update({100.1, 100, 0});
  EXPECT_GT(filter.position_mm().y(), 50);
}

}  // namespace
}  // namespace velmora_magsensor
