/*
 * Checks run_stage5, which corrects the assumed coil positions so that the fingertips meet in four
 * thumb pinches, together with the helpers that choose its frames, score a candidate and decide
 * whether to take it. The fixture simulates the pinches of either hand with the middle finger's
 * coil displaced; run() writes corrections into the shared context, and score() measures the
 * remaining gap by a solve of its own. The later tests need no search: they give the helpers small
 * inputs whose results can be worked out by hand.
 */
#include "calib/stages/stage5.h"

#include <gmock/gmock.h>

#include "calib/data/frame_preparation.h"
#include "calib/fit/model_frames.h"
#include "calib/stages/pinch_score.h"
#include "calib/stages/pinch_search.h"
#include "calib/support/simulated_gestures.h"
#include "support/errors.h"
#include "support/numeric.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using testing::DoubleNear;
using testing::Pointwise;
using vx::kThumb;
using vx_test::error_of;
using vx_test::near;

/// The four pinches of a wearer, and a context that knows all about the hand but how its coils are displaced.
class Stage5 : public testing::TestWithParam<vx::Hand> {
 protected:
  // The context gets the true base pose and coil rotations, but the coil shift is withheld, which
  // leaves it for the stage to find. Sessions are stored in the order index, middle, ring, little,
  // so a partner's session is at its finger number less one.
  Stage5() {
    vx_sim::HandGeometry hand = vx_sim::other_hand(GetParam(), 1.0);
    hand.fingers[vx::kMiddle].coil_shift_mm = {4, -3, 0};
    const vx_test::SimulatedGestures gestures(hand);
    for (int slot = 0; slot < 4; ++slot) sessions_[slot] = gestures.session(kGestures[4 + slot]);

    context_ = CoilRotContext::from_seed(gestures.seed());
    context_.base_rotation = vx::euler_deg_to_rotation(hand.tx_rpy_deg);
    context_.base_position = hand.tx_position_mm / vx::kMmPerM;
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      context_.coil_offset_rpy_deg[finger] = hand.fingers[finger].coil_rpy_deg;
    }
    config_.stage5.outer_max_frames = 4;
  }

  // Corrects context_ in place, so a second run starts from the first one's result unless the test
  // kept a copy.
  vx::Result<> run(CancelFlag cancel = nullptr) { return run_stage5(pinches_, context_, "", config_, cancel); }

  /// Of a fresh solve with the context's present corrections.
  PinchScore score(const FingerVectors& tx_bias_m) const {
    // The bias comes in as an argument, so the same context can be scored with and without a
    // correction. One frame per pinch is used, the last of its session, and only the thumb and the
    // partner are solved.
    const CalibModel model = build_calib_model("", normalise_seed_bones(context_));
    std::vector<PinchFrameSet> sets;
    for (const int partner : kFourFingers) {
      KeyframeSolver solver(model, config_, {.solve_fingers = {kThumb, partner}, .unlock_abd_roll = true});
      const CoilFrames frames = prepare_frames({sessions_[partner - 1].coils.back()}, context_, tx_bias_m);
      sets.push_back({partner, frames, stage5_solve_finger(solver, frames, config_, {})});
    }
    return pinch_tip_gap(model, sets, config_.stage5);
  }

  std::array<CalibSession, 4> sessions_;
  // Points into sessions_, so a test's edits to a session are seen by the next run.
  PinchSessions pinches_ = {&sessions_[0], &sessions_[1], &sessions_[2], &sessions_[3]};
  CoilRotContext context_;
  CalibIkConfig config_ = vx_test::builtin_calib_config();
};

TEST_P(Stage5, ClosesThePinchThatADisplacedCoilHoldsOpen) {
  const CoilRotContext start = context_;
  const PinchScore before = score(zero_vectors());
  ASSERT_EQ(error_of(run()), vx_test::kNoError);
  const PinchScore after = score(context_.coil_tx_bias_m);

  EXPECT_GT(before.tip_mean[vx::kMiddle].value(), 0.004);
  EXPECT_LT(after.tip_mean[vx::kMiddle].value(), 0.002);
  // The other coils sit where they should: their pinches may not open for the sake of the middle finger's.
  for (const int partner : {vx::kIndex, vx::kRing, vx::kLittle}) {
    EXPECT_LT(after.tip_mean[partner].value(), before.tip_mean[partner].value() + 0.0002) << partner;
  }
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    // The two corrections divide the axes between them: the bias has x and y, within 5 mm each,
    // and the coil offset has z alone. The zeros are exact.
    EXPECT_EQ(context_.coil_tx_bias_m[finger].z(), 0);
    EXPECT_LE(context_.coil_tx_bias_m[finger].cwiseAbs().maxCoeff(), 0.005);
    EXPECT_TRUE(context_.coil_offset_pos_m[finger].head<2>().isZero(0));
  }
  EXPECT_EQ(context_.bone_lengths, start.bone_lengths);
}

TEST_P(Stage5, ShiftingPreparedFramesIsPreparingThemWithAnotherBias) {
  FingerVectors bias = zero_vectors();
  bias[vx::kRing] = {0.003, -0.002, 0};
  const CoilFrames frames = {sessions_[2].coils.front()};
  // The shift is computed from the context and the two offsets without looking at a frame, so one
  // vector can move prepared frames to another bias. The tolerance leaves room for rounding only.
  EXPECT_TRUE(near(prepare_frames(frames, context_)[0][vx::kRing].position + tx_bias_shift(context_, 0.003, -0.002),
                   prepare_frames(frames, context_, bias)[0][vx::kRing].position, 1e-15));
}

TEST_P(Stage5, CorrectsOnlyWhatItIsAllowedToAndForgetsAnEarlierBias) {
  context_.coil_tx_bias_m.fill({0.004, 0.004, 0.004});
  // No pair of coils comes within 1 mm, so no frame is engaged. The run still succeeds, and clears
  // the earlier bias instead of keeping it.
  config_.stage5.engage_coil_m = 0.001;
  ASSERT_TRUE(run());
  EXPECT_EQ(context_.coil_tx_bias_m, zero_vectors()) << "no frame is a pinch";
  EXPECT_EQ(context_.coil_offset_pos_m, zero_vectors());

  config_.stage5.engage_coil_m = 0.06;
  // A single grid point leaves zero as the only bias, so whatever is corrected now must come from
  // the offset along the coil's z axis.
  config_.stage5.tx_bias_grid_n = 1;
  for (CoilFrame& frame : sessions_[0].coils) {
    // Backs the index finger's coil off by 4 mm along its own z axis, whichever way it points in
    // that frame.
    frame[vx::kIndex].position -= 0.004 * (frame[vx::kIndex].orientation * Vector3d::UnitZ());
  }
  ASSERT_TRUE(run());
  EXPECT_EQ(context_.coil_tx_bias_m, zero_vectors()) << "the grid is one point";
  // The offset has the sign of the displacement, and two passes reach 3 of the 4 mm.
  EXPECT_NEAR(context_.coil_offset_pos_m[vx::kIndex].z(), -0.003, 1e-12) << "a step in each of two passes";
  EXPECT_TRUE(context_.coil_offset_pos_m[kThumb].isZero(0));
}

TEST_P(Stage5, MovesTheThumbWhenAllPinchesAskForItUnlessToldNotTo) {
  // Too far for the four fingers to make up for on their own.
  for (CalibSession& session : sessions_) {
    for (CoilFrame& frame : session.coils) frame[kThumb].position.y() += 0.010;
  }
  // Copied before the first run changes context_, so that both runs start alike.
  CoilRotContext without_thumb = context_;
  ASSERT_TRUE(run());
  EXPECT_LT(context_.coil_tx_bias_m[kThumb].y(), -0.002);

  config_.stage5.estimate_thumb_tx_bias = false;
  ASSERT_TRUE(run_stage5(pinches_, without_thumb, "", config_));
  EXPECT_TRUE(without_thumb.coil_tx_bias_m[kThumb].isZero(0));
}

TEST_P(Stage5, AFailureGivesItsReasonAndLeavesTheContext) {
  context_.coil_tx_bias_m.fill({0.004, 0.004, 0.004});
  const FingerVectors bias = context_.coil_tx_bias_m;

  // The faults are stacked without undoing the earlier ones, so each new message also shows the
  // order of the checks: cancellation, then a missing session, then an empty one, then the
  // config's values. The bias is compared at the end, after all four failures.
  config_.stage5.tx_bias_xy_box_mm = -1;
  EXPECT_EQ(error_of(run()), "calib_ik_config [stage5] tx_bias_xy_box_mm must be >= 0");
  sessions_[3].coils.clear();
  EXPECT_EQ(error_of(run()), "Stage5 empty session: pinch_thumb_pinky");
  pinches_[1] = nullptr;
  EXPECT_EQ(error_of(run()), "Stage5 missing pinch session: pinch_thumb_middle");
  const std::atomic<bool> cancel = true;
  EXPECT_EQ(error_of(run(&cancel)), "cancelled");
  EXPECT_EQ(context_.coil_tx_bias_m, bias);
}

INSTANTIATE_TEST_SUITE_P(Hands, Stage5, testing::Values(vx::Hand::kLeft, vx::Hand::kRight),
                         [](const auto& test) { return std::string(vx::hand_name(test.param)); });

TEST(PinchFrames, AreSpreadOverTheFirstSeconds) {
  const auto selected = [](int n_frames, const CalibIkConfig::Stage5& config) {
    CalibSession session;
    for (int i = 0; i < n_frames; ++i) {
      session.monotonic_ns.push_back(i * int64_t{8'333'333});
      // Stores the frame's number as the thumb's x, so that the chosen frames can be read back.
      session.coils.emplace_back()[kThumb].position.x() = i;
    }
    std::vector<double> numbers;
    for (const CoilFrame& frame : select_pinch_frames(session, config)) numbers.push_back(frame[kThumb].position.x());
    return numbers;
  };
  const std::vector<double> forty = selected(300, {});
  ASSERT_EQ(forty.size(), 40u);
  // Forty picks are spread evenly over frames 0 to 239 and rounded down: pick 7 is 7 · 239 / 39 =
  // 42.9, hence 42, and pick 39 is 239 itself.
  EXPECT_THAT((std::array{forty[7], forty[8], forty[38], forty[39]}), testing::ElementsAre(42, 49, 232, 239));
  EXPECT_THAT(selected(3, {}), testing::ElementsAre(0, 1, 2));
  // A limit below one still yields the first frame, not an empty selection.
  EXPECT_THAT(selected(300, {.outer_max_frames = -1}), testing::ElementsAre(0));
}

TEST(PinchScore, CountsTheGapOfEngagedFramesAndTheCoilErrorOfAll) {
  const CalibModel model = build_calib_model("", vx_test::seed_geometry());
  const JointVector q = fist_reference_q();
  vx_ik::Kinematics kinematics(model.tree);
  kinematics.update(model.tree, q);
  const auto tip = [&](int f) { return kinematics.frame_pose(model.tree, *model.layout.tip_link_frame_ids[f]); };
  const double distance = (tip(kThumb).translation - tip(vx::kRing).translation).norm();

  PinchFrameSet set{vx::kRing, CoilFrames(2, vx_test::frame_at(model, q)), {q, q}};
  // Both frames fit the pose exactly until this line. Raising one coil by 0.6 m gives the second
  // frame a coil error and takes it beyond the engaging distance of 0.2 m.
  set.frames[1][vx::kRing].position.z() += 0.6;
  const PinchScore score = pinch_tip_gap(model, {&set, 1}, {.d_contact_m = 0.002, .engage_coil_m = 0.2});
  EXPECT_EQ(score.engaged, 1);
  // Two frames of two coils with three coordinates make 12 numbers, of which one is off by 0.6 m:
  // the mean square is 0.36 / 12 = 0.03.
  EXPECT_NEAR(score.coil_rmse, 0.6 / std::sqrt(12), 1e-12);
  // The contact distance is taken off the gap but not off the mean tip distance, and the second
  // frame counts in neither.
  EXPECT_NEAR(score.tip_gap, distance - 0.002, 1e-12);
  EXPECT_NEAR(score.tip_mean[vx::kRing].value(), distance, 1e-12);
  // Each frame's share: of the mean square over the 12 coordinates, and of the gap over the one engaged frame.
  EXPECT_THAT(score.square_shares, Pointwise(DoubleNear(1e-12), {0.0, 0.36 / 12}));
  EXPECT_THAT(score.gap_shares, Pointwise(DoubleNear(1e-12), {distance - 0.002, 0.0}));
  EXPECT_FALSE(score.tip_mean[vx::kIndex]);
}

TEST(PinchScore, ACandidateMustGainWithoutPayingTooMuchAnywhere) {
  const auto score = [](double rmse_mm, double gap_mm, std::optional<double> ring_m = 0.005) {
    // The shares per frame stay empty, so these cases are decided by the totals and the single
    // pinches.
    return PinchScore{rmse_mm / 1000, gap_mm / 1000, {std::nullopt, 0.005, 0.005, ring_m, std::nullopt}, 1};
  };
  const struct {
    PinchScore candidate;
    double start_coil_rmse_mm;
    bool expected;
    const char* what;
  } cases[] = {
      {score(1.1, 4), 1.0, true, "a smaller gap within the budget"},
      {score(0.9, 5), 1.0, true, "the same gap with less coil error"},
      {score(1.0, 4, std::nullopt), 1.0, true, "a pinch that is no longer engaged"},
      {score(1.0, 5), 1.0, false, "no gain"},
      {score(1.3, 1), 1.0, false, "over the budget"},
      {score(1.1, 4.95), 1.0, false, "a higher total"},
      {score(0.1, 5.1), 1.0, false, "a wider gap"},
      {score(1.0, 4, 0.005002), 1.0, false, "one pinch opens"},
      {score(NAN, 4), 1.0, false, "not a number"},
      {score(1.1, 4), 0.8, false, "an earlier search has spent part of the budget"},
      {score(0.95, 4), 0.8, true, "what is left of the budget"},
  };
  // The total is the coil error plus the weighted gap: 1.1 + 4.95 = 6.05 mm loses against 1.0 + 5
  // = 6 mm. A lower total is not enough, as 0.1 + 5.1 shows. The budget is counted from the
  // starting error and not from the current best, so 1.1 mm passes from a start of 1.0 but not
  // from 0.8.
  for (const auto& [candidate, start_coil_rmse_mm, expected, what] : cases) {
    EXPECT_EQ(acceptable(candidate, score(1.0, 5), start_coil_rmse_mm / 1000, {.w_gap = 1.0}), expected) << what;
  }
}

// Two scores of the same frames share the frames' jitter. A gain that every frame makes is real however much the frames
// differ from each other; one that a single frame makes may be that frame's jitter.
TEST(PinchScore, TakesAGainThatTheFramesShareAndNotOneThatAFewMake) {
  const CalibIkConfig::Stage5 config{.w_gap = 1.0};
  // Every frame engaged, with no coil error.
  const auto scored = [](const std::vector<double>& gaps_mm) {
    PinchScore score{.engaged = static_cast<int>(gaps_mm.size())};
    for (const double gap_mm : gaps_mm) {
      // Dividing by the number of frames makes the shares add up to the gap, which a score has to
      // keep.
      score.tip_gap += gap_mm / 1000 / gaps_mm.size();
      score.gap_shares.push_back(gap_mm / 1000 / gaps_mm.size());
      score.square_shares.push_back(0);
    }
    return score;
  };
  const PinchScore base = scored({2, 8, 3, 7, 5, 5});
  const PinchScore every_frame = scored({1.5, 7.5, 2.5, 6.5, 4.5, 4.5});
  // Both candidates lower the mean from 5 to 4.5 mm. Here the whole gain is the last frame's 3 mm,
  // whereas above it is 0.5 mm in each of the six.
  const PinchScore one_frame = scored({2, 8, 3, 7, 5, 2});
  EXPECT_NEAR(base.tip_gap - every_frame.tip_gap, base.tip_gap - one_frame.tip_gap, 1e-15);

  EXPECT_TRUE(clearly_lower(every_frame, base, config));
  EXPECT_FALSE(clearly_lower(one_frame, base, config));
  EXPECT_FALSE(clearly_lower(base, every_frame, config));
  // The mean is 4.5 mm here as well, but five frames cannot be paired with six.
  EXPECT_FALSE(clearly_lower(scored({1.5, 7.5, 2.5, 6.5, 4.5}), base, config)) << "other frames";
  EXPECT_TRUE(acceptable(every_frame, base, 0, config));
  EXPECT_FALSE(acceptable(one_frame, base, 0, config));

  // The coil error's gain splits among the frames too: here each loses the same share of the mean square.
  PinchScore with_coils = base;
  // The shares add up to 20e-6, the square of the coil error set below; the two have to be changed
  // together.
  with_coils.square_shares = {4e-6, 2e-6, 9e-6, 2e-6, 2e-6, 1e-6};
  with_coils.coil_rmse = std::sqrt(20e-6);
  PinchScore coils_closer = with_coils;
  for (double& share : coils_closer.square_shares) share -= 1e-6;
  coils_closer.coil_rmse = std::sqrt(14e-6);
  EXPECT_TRUE(clearly_lower(coils_closer, with_coils, config));
  // Adds up to 14e-6 like the shares before, so coil_rmse still fits, but the third frame alone
  // makes the gain of 6e-6.
  coils_closer.square_shares = {4e-6, 2e-6, 3e-6, 2e-6, 2e-6, 1e-6};
  EXPECT_FALSE(clearly_lower(coils_closer, with_coils, config));
}

TEST(PinchSearch, NeighboursStayWithinTheirBounds) {
  EXPECT_THAT(clamped_neighbours(0, -5, 5, 1.25), Pointwise(DoubleNear(0), {-1.25, 0.0, 1.25}));
  // The centre is clamped first, from 7 to 5, and its neighbours are taken from there. 6.25 would
  // be clamped to 5 again, and such a duplicate is dropped; with a step of 0 a single value is
  // left.
  EXPECT_THAT(clamped_neighbours(7, -5, 5, 1.25), Pointwise(DoubleNear(0), {3.75, 5.0}));
  EXPECT_THAT(clamped_neighbours(-5, -5, 5, 1.25), Pointwise(DoubleNear(0), {-5.0, -3.75}));
  EXPECT_THAT(clamped_neighbours(1, -5, 5, 0), Pointwise(DoubleNear(0), {1.0}));
}

}  // namespace
}  // namespace vx_calib
