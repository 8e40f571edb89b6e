/*
 * Tests the search for one finger's scale and bone ratios, the order of its phases, and the probe
 * that shifts the four knuckles. OneFingerFit makes frames from a true geometry, starts a fit from
 * another one and solves its angles, and a test then runs a search on that fit and compares the
 * result with the truth. The frames come from the model itself, without noise, so shapes can be
 * expected to within 1e-12.
 */
#include "calib/fit/outer_search.h"

#include <gmock/gmock.h>

#include "calib/fit/batch_solve.h"
#include "calib/fit/knuckle_probe.h"
#include "calib/fit/model_frames.h"

namespace vx_calib {
namespace {

using testing::ElementsAre;
using vx_test::seed_geometry;

// The pull toward the open hand would keep even the true geometry from fitting exactly.
CalibIkConfig unbiased_config() {
  CalibIkConfig config;
  config.inner_ik.w_reg = 0;
  return config;
}

/// A fit that starts from `start`, of one finger of a hand whose geometry is `truth`.
struct OneFingerFit {
  // The twelve frames are one closing and opening, with the full fist at frame 6, where 0.5 - 0.5
  // * cos(pi) = 1. The angles are solved here with the start geometry, so a test that spoils
  // frames or angles has to do so afterwards.
  OneFingerFit(const CalibGeometry& start, const CalibGeometry& truth, int which)
      : fit("", start, vx_test::one_fist(truth, 12), unbiased_config()),
        finger(fit, which, urdf_axis_bins(fit.frames, 0, which, {.axis = 2, .n_bins = 3, .frames_per_bin = 2})) {
    fit.q_table = batch_solve_keyframes(fit.model.layout, {&finger.solver, 1}, fit.frames, {}, fit.config,
                                        {.iterations = 40, .smooth = false});
  }

  // Reads the model as the search left it, while coil_of_geometry() builds a new one from the
  // geometry. The two differ if a search changes one without the other.
  Eigen::Vector3d coil_in_model() const {
    return vx_test::frame_at(fit.model, fist_reference_q())[finger.finger].position;
  }

  Eigen::Vector3d coil_of_geometry() const {
    return vx_test::frame_at(build_calib_model("", fit.geometry), fist_reference_q())[finger.finger].position;
  }

  // Has to stay declared before `finger`, whose initialiser reads the fit and its frames.
  HandFit fit;
  FingerFit finger;
};

CalibGeometry with_shape(int finger, const FingerShape& shape) {
  CalibGeometry geometry = seed_geometry();
  geometry.set_shape(finger, shape);
  return geometry;
}

// Shifts the four knuckles by the same amount, so their spacing is kept and any of these fingers
// shows the shift. The thumb stays where it is.
CalibGeometry with_index_knuckle_at(double z_m) {
  CalibGeometry geometry = seed_geometry();
  FingerVectors& knuckles = *geometry.seed.palm_mcp_m;
  const double shift = z_m - knuckles[vx::kIndex].z();
  for (const int finger : kFourFingers) knuckles[finger].z() += shift;
  return geometry;
}

TEST(OuterSearch, FindsAScaleBetweenThePointsOfTheCoarseGridAndLeavesTheFitAlone) {
  for (const auto& [finger, scale] : {std::pair{vx::kRing, 1.13}, {vx::kLittle, 0.72}}) {
    OneFingerFit one(seed_geometry(), with_shape(finger, {scale, seed_ratios(seed_geometry(), finger)}), finger);
    const OuterSearchResult found = bilevel_outer_search(one.fit, one.finger, SearchKind::kSf, 1.0);
    EXPECT_NEAR(found.shape.s_f, scale, 1e-12);
    EXPECT_LT(found.score, 1e-5);
    EXPECT_EQ(one.fit.geometry.s_f[finger], 1.0);
    EXPECT_EQ(one.coil_in_model(), one.coil_of_geometry());
  }
}

TEST(OuterSearch, FindsTheRatiosAtTheScaleThatItIsToldToHold) {
  const FingerShape truth{1.3, {2.5, 1.2}};
  OneFingerFit one(seed_geometry(), with_shape(vx::kIndex, truth), vx::kIndex);
  const OuterSearchResult found = bilevel_outer_search(one.fit, one.finger, SearchKind::kRatio, 2.0);
  // The 2.0 asked for comes back as 1.3, which is also the true scale, so the true ratios can be
  // met exactly.
  EXPECT_EQ(found.shape.s_f, 1.3) << "the scale stays within its range";
  EXPECT_NEAR(found.shape.ratios.r_pp, 2.5, 1e-12);
  EXPECT_NEAR(found.shape.ratios.r_mp, 1.2, 1e-12);
}

TEST(OuterSearch, WithoutAFiniteScoreNothingIsTaken) {
  OneFingerFit one(with_shape(vx::kThumb, {1.07, {1.9, 0}}), seed_geometry(), vx::kThumb);
  for (CoilFrame& frame : one.fit.frames) frame[vx::kThumb].position.x() = NAN;
  // With no score to go by, the result is the finger's own scale, not the 1.0 passed in, and its
  // ratio of 1.9 comes back as 1.6. The next search must not write that into the geometry.
  EXPECT_EQ(bilevel_outer_search(one.fit, one.finger, SearchKind::kRatio, 1.0).shape, (FingerShape{1.07, {1.6, 0}}));
  EXPECT_FALSE(run_due_search(one.fit, one.finger, SameShape::kTake).improved);
  EXPECT_EQ(one.fit.geometry.shape(vx::kThumb), (FingerShape{1.07, {1.9, 0}}));
}

TEST(OuterSearch, BetterAnglesForTheSameShapeAreTakenOnlyOnRequest) {
  for (const SameShape same_shape : {SameShape::kDrop, SameShape::kTake}) {
    OneFingerFit one(seed_geometry(), seed_geometry(), vx::kMiddle);
    // With one scale allowed, the search can only return to the same shape, and the spoiled angles
    // below leave it something to gain.
    one.fit.config.stage3.sf_min = one.fit.config.stage3.sf_max = 1.0;
    for (JointVector& q : one.fit.q_table) q *= 0.9;
    const JointTable before = one.fit.q_table;
    EXPECT_EQ(run_due_search(one.fit, one.finger, same_shape).improved, same_shape == SameShape::kTake);
    EXPECT_EQ(one.fit.q_table == before, same_shape == SameShape::kDrop);
  }
}

TEST(OuterPhase, AScaleThatMovesInTheRatioSearchIsSearchedOnceMore) {
  const auto phases_after = [](const std::vector<double>& scales) {
    FingerOuterState state(1.0);
    std::vector<OuterPhase> phases;
    for (const double scale : scales) {
      state.advance(scale, 0.03);
      phases.push_back(state.phase());
      if (state.kind() == SearchKind::kRatio) {
        EXPECT_EQ(state.reference_scale(), scale);
      }
    }
    return phases;
  };
  using enum OuterPhase;
  EXPECT_THAT(phases_after({1.33, 1.30}), ElementsAre(kRatio, kDone));
  // From 1.35 to 1.30 is too far, so the scale is searched again. The last move, to 0.9, is
  // farther still but ends the search, as there is only one revisit.
  EXPECT_THAT(phases_after({1.35, 1.30, 1.25, 0.9}), ElementsAre(kRatio, kSfRevisit, kRatio, kDone));
}

TEST(KnuckleProbe, StepsAndJumpsTowardTheTrueKnuckles) {
  // From 0.077 toward 0.058 the knuckles stop at 0.060. From 0.062 they stay, since a step down of
  // 0.005 would end at 0.057.
  const struct {
    double start_m, truth_m, expected_m;
  } cases[] = {{0.070, 0.070, 0.070}, {0.070, 0.075, 0.075}, {0.074, 0.090, 0.085},
               {0.077, 0.072, 0.072}, {0.077, 0.058, 0.060}, {0.062, 0.055, 0.062}};
  for (const auto& [start_m, truth_m, expected_m] : cases) {
    const CalibGeometry start = with_index_knuckle_at(start_m);
    OneFingerFit one(start, with_index_knuckle_at(truth_m), vx::kMiddle);
    EXPECT_EQ(coil_probe(one.fit, {&one.finger, 1}, *start.seed.palm_mcp_m), expected_m != start_m) << truth_m;

    const FingerVectors expected = *with_index_knuckle_at(expected_m).seed.palm_mcp_m;
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      EXPECT_NEAR((*one.fit.geometry.seed.palm_mcp_m)[finger].z(), expected[finger].z(), 1e-12) << truth_m;
    }
    EXPECT_EQ(one.coil_in_model(), one.coil_of_geometry());
  }
}

TEST(KnuckleProbe, ReturnsToTheReferenceUnlessAStepGainsMoreThanTheMargin) {
  const FingerVectors reference = *with_index_knuckle_at(0.070).seed.palm_mcp_m;
  OneFingerFit one(with_index_knuckle_at(0.075), with_index_knuckle_at(0.075), vx::kMiddle);
  // Moving the knuckles by 5 mm shifts the coil by 5 mm at equal angles, which is less than this
  // margin of 10 mm.
  one.fit.config.outer.rmse_improve_min_m = 0.01;
  EXPECT_TRUE(coil_probe(one.fit, {&one.finger, 1}, reference));
  EXPECT_EQ(one.fit.geometry.seed.palm_mcp_m, reference);

  one.fit.geometry.seed.palm_mcp_m.reset();
  EXPECT_FALSE(coil_probe(one.fit, {&one.finger, 1}, reference));
  EXPECT_FALSE(one.fit.geometry.seed.palm_mcp_m);
}

TEST(KnuckleProbe, KnucklesOutOfRangeAreDrawnInByAtMostOneStep) {
  for (const auto& [from_m, to_m] : {std::pair{0.058, 0.060}, {0.050, 0.055}}) {
    FingerVectors source = *with_index_knuckle_at(from_m).seed.palm_mcp_m;
    source[vx::kRing].y() = 0.01;
    FingerVectors knuckles = source;
    set_four_finger_mcp(knuckles, source, 0);
    EXPECT_NEAR(knuckles[vx::kIndex].z(), to_m, 1e-12);
    EXPECT_EQ(knuckles[vx::kRing].y(), 0.003);
  }
  // A step down is offered only if it ends no lower than 0.060: 0.065 just allows it, 0.0649 does
  // not.
  EXPECT_THAT(probe_steps(0.0649), ElementsAre(0.005));
  EXPECT_THAT(probe_steps(0.065), ElementsAre(-0.005, 0.005));
}

}  // namespace
}  // namespace vx_calib
