/*
 * Runs the finger fit (stage3) and the thumb fit (stage4) directly on simulated recordings,
 * without the engine. Wearer holds the recordings, the configuration and the context that both
 * stages read and update in place, and compares the fitted bones with the true hand. BoneAccuracy
 * uses it for both hands to bound the errors. BoneStages copies the context before a fit and
 * checks what a stage changes, what it leaves, and how it ends when it fails or has no rounds.
 */
#include <gmock/gmock.h>

#include "calib/data/static_window.h"
#include "calib/stages/stage3.h"
#include "calib/stages/stage4.h"
#include "calib/support/simulated_gestures.h"
#include "support/errors.h"
#include "support/numeric.h"
#include "support/process.h"

namespace vx_calib {
namespace {

using enum CalibGesture;
using testing::ElementsAre;
using testing::Field;
using vx::kThumb;
using vx_test::error_of;

/// A wearer's recordings, and the context that the earlier stages make of them.
struct Wearer {
  // The context is computed from gestures, which must therefore stay declared before it.
  explicit Wearer(const vx_sim::HandGeometry& hand) : gestures(hand), context(gestures.context_after_coil_rot()) {}

  vx::Result<Stage3Result> fit_fingers(CancelFlag cancel = nullptr) {
    // Both still gestures must yield anchor frames, since the results are dereferenced without a
    // check.
    const StaticAnchors anchors{*static_anchor_frames(gestures.session(kOpenStatic), config),
                                *static_anchor_frames(gestures.session(kFistStatic), config)};
    return run_stage3(gestures.session(kRepeatedFist), anchors, context, "", config, cancel);
  }

  vx::Result<Stage4Result> fit_thumb(CancelFlag cancel = nullptr) {
    return run_stage4(gestures.session(kThumbMotion), context, "", config, cancel);
  }

  double length_error(int finger) const {
    // A share of the true length, positive when the fit is too long: 88 mm fitted for a true 80 mm
    // gives 0.1.
    return context.bone_lengths[finger].sum() / gestures.hand().fingers[finger].length_mm() - 1;
  }

  /// The error in the way from the transmitter to the fingertip: along the palm to the knuckle, then along the bones.
  double reach_error_mm(int finger) const {
    const vx_sim::FingerGeometry& truth = gestures.hand().fingers[finger];
    const double knuckle_m = (*context.seed.palm_mcp_m)[finger].z() - context.base_position.z();
    // Errors in the palm and in the bones can cancel here: a knuckle 3 mm too far out with bones 3
    // mm too short gives 0, while length_error still shows the short bones.
    return knuckle_m * vx::kMmPerM + context.bone_lengths[finger].sum() -
           (truth.knuckle_mm.z() - gestures.hand().tx_position_mm.z() + truth.length_mm());
  }

  vx_test::SimulatedGestures gestures;
  CoilRotContext context;
  CalibIkConfig config = vx_test::builtin_calib_config();
};

class BoneAccuracy : public testing::TestWithParam<vx::Hand> {
 protected:
  static Wearer wearer_of_size(double size) { return Wearer(vx_sim::other_hand(GetParam(), size)); }

  static void fit(Wearer& wearer) {
    const vx_test::CapturedStderr standard_error;
    // The thumb goes first because the finger fit also moves the thumb's knuckle in the context,
    // which would change where the thumb's fit starts.
    EXPECT_EQ(error_of(wearer.fit_thumb()), vx_test::kNoError);
    EXPECT_EQ(error_of(wearer.fit_fingers()), vx_test::kNoError);
    EXPECT_EQ(standard_error.text(), "");
  }
};

TEST_P(BoneAccuracy, GivenTheTruePalmEveryLengthIsFoundWithinTwoPercent) {
  for (const double size : {0.9, 1.1}) {
    Wearer wearer = wearer_of_size(size);
    // Replaces the estimated placement by the true one, turned from millimetres into metres, so
    // that an error of the palm cannot pass into the bones.
    wearer.context.base_position = wearer.gestures.hand().tx_position_mm / vx::kMmPerM;
    wearer.config.outer.rmse_improve_min_m = 1.0;  // No step of the knuckles gains that much.
    fit(wearer);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      EXPECT_NEAR(wearer.length_error(finger), 0, 0.02) << "size " << size << ", finger " << finger;
    }
  }
}

// Stage2 lays out the palm while the fingers still have scale 1, so the palm takes up part of what the fingers are
// off by. The lengths then err toward the seed's, but the fingers end where the wearer's do. The left seed's coils sit
// off centre, as this simulated glove's do not, and the thumb makes up for the transmitter that they move.
TEST_P(BoneAccuracy, WithTheEstimatedPalmTheFingertipsEndUpInTheRightPlace) {
  // The smaller hand gets the wider tolerance for its lengths, 13 against 5 percent. The limits
  // for the reach are the same for both sizes.
  for (const auto& [size, length_tolerance] : {std::pair{0.9, 0.13}, {1.1, 0.05}}) {
    Wearer wearer = wearer_of_size(size);
    fit(wearer);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", finger " << finger);
      EXPECT_NEAR(wearer.reach_error_mm(finger), 0, finger == vx::kThumb ? 4.0 : 3.0);
      EXPECT_NEAR(wearer.length_error(finger), 0, length_tolerance);
    }
  }
}

// What the palm takes up is the four fingers' mean, so fingers that are off in both directions are found.
TEST_P(BoneAccuracy, FingersThatAreLongAndShortInTurnAreFoundWithinFivePercent) {
  vx_sim::HandGeometry hand = vx_sim::other_hand(GetParam(), 1.0);
  // The thumb has index 0, so the four fingers get 1.1, 0.9, 1.1 and 0.9 in turn. These average 1,
  // which leaves the palm nothing to take up.
  for (int finger = 0; finger < vx::kFingerCount; ++finger)
    hand.fingers[finger].bones_mm *= finger % 2 == 0 ? 0.9 : 1.1;
  Wearer wearer(hand);
  fit(wearer);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) EXPECT_NEAR(wearer.length_error(finger), 0, 0.05) << finger;
}

INSTANTIATE_TEST_SUITE_P(Hands, BoneAccuracy, testing::Values(vx::Hand::kLeft, vx::Hand::kRight),
                         [](const auto& test) { return std::string(vx::hand_name(test.param)); });

// A right hand of size 1.1 with short bone stages, for tests of what the stages do and not of how
// exact they are.
class BoneStages : public testing::Test, public Wearer {
 protected:
  BoneStages() : Wearer(vx_sim::other_hand(vx::Hand::kRight, 1.1)) {
    config.stage3.duration_s = config.stage4.duration_s = 1.0;
    config.stage3.frames_per_bin = config.stage4.frames_per_bin = 2;
  }

  // Copied once the Wearer base is complete and before any test body runs, so it keeps the state
  // before the fit.
  const CoilRotContext before = context;
};

TEST_F(BoneStages, Stage3SearchesScalesThenRatiosAndLeavesTheThumbsBones) {
  const Stage3Result result = *fit_fingers();
  EXPECT_THAT(result.round_log,
              ElementsAre(Field(&OuterRoundLog::phase_label, "sf"), Field(&OuterRoundLog::phase_label, "ratio")));
  const OuterRoundLog& first = result.round_log.front();
  const OuterRoundLog& last = result.round_log.back();
  // The first entry is the thumb's, which this stage does not search.
  EXPECT_THAT(first.improved, ElementsAre(false, true, true, true, true));
  EXPECT_EQ(first.ratios[vx::kRing], seed_ratios(normalise_seed_bones(before), vx::kRing));
  // The ratio round keeps the scales that the first round found, and may improve the position
  // error but not worsen it.
  EXPECT_EQ(last.scales, first.scales);
  EXPECT_LE(last.pos_rmse_m, first.pos_rmse_m);
  EXPECT_GT(last.ori_rmse_rad, 0);
  EXPECT_EQ(last.ori_rmse_rad, first.ori_rmse_rad);
  // Two anchors, one from each still gesture, come on top of the 120 motion frames. Without
  // anchors the table has 120 rows.
  EXPECT_EQ(result.q_table.size(), 2u + 120);

  EXPECT_EQ(context.bone_lengths[kThumb], before.bone_lengths[kThumb]);
  EXPECT_EQ(context.seed.bone_lengths, before.seed.bone_lengths);
  // The thumb's bones stay, but its knuckle follows the fingers' new palm.
  EXPECT_NE((*context.seed.palm_mcp_m)[kThumb].z(), (*before.seed.palm_mcp_m)[kThumb].z());
}

TEST_F(BoneStages, Stage3TakesOnlyTheFingerWhoseScaleMovedThroughASecondSearch) {
  // The ring finger starts at a scale beyond the range, which no scale within it beats. Its ratio search pulls it in.
  config.stage3.sf_min = config.stage3.sf_max = 1.06;
  config.stage3.sf_revisit_rel = 0.001;
  // Starts at 1.07, above the 1.06 that is set as the only scale in the search.
  context.bone_lengths[vx::kRing] *= 1.07;
  const std::vector<OuterRoundLog> log = (*fit_fingers()).round_log;
  ASSERT_EQ(log.size(), 4u);
  using enum OuterPhase;
  // The thumb's entry is skipped. The ring finger alone has moved by more than the revisit limit,
  // so the third round searches its scale again and the others are done.
  EXPECT_THAT(std::span(log[2].finger_phase).subspan(1), ElementsAre(kDone, kDone, kSfRevisit, kDone));
  EXPECT_EQ(log[2].phase_label, "sf");
}

TEST_F(BoneStages, Stage3NeedsNeitherAnchorsNorKnuckles) {
  context.seed.palm_mcp_m.reset();
  const auto result = run_stage3(gestures.session(kRepeatedFist), std::nullopt, context, "", config);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->q_table.size(), 120u);
  // The stage must not make up knuckles that the context did not have.
  EXPECT_FALSE(context.seed.palm_mcp_m);
}

TEST_F(BoneStages, Stage4WritesTheThumbsBonesAndNothingElse) {
  const Stage4Result result = *fit_thumb();
  EXPECT_EQ(result.rounds, 2);
  EXPECT_EQ(result.inner_frames, 120);
  EXPECT_GT(result.pos_rmse_m, 0);

  const Eigen::Vector3d& bones = context.bone_lengths[kThumb];
  // The reported scale is the new total length over the old one, and the reported ratio is the
  // first bone over the third, so the report and the context must agree.
  EXPECT_NEAR(bones.sum() / before.bone_lengths[kThumb].sum(), result.thumb_s, 1e-12);
  EXPECT_NEAR(bones[0] / bones[2], result.thumb_ratio_pp, 1e-12);
  for (const int finger : kFourFingers) EXPECT_EQ(context.bone_lengths[finger], before.bone_lengths[finger]);
}

TEST_F(BoneStages, WithoutRoundsTheyFinishWithTheirStartAndNeverLookForACancel) {
  // These limits belong to stage3, yet the thumb's fit obeys them too and reports 0 rounds.
  config.stage3.max_outer_rounds = config.stage3.sf_max_rounds = config.stage3.ratio_max_rounds = 0;
  // Same proportions in reverse and a total 1.2 times as long. The start keeps the total but
  // restores the old proportions: for bones of 40, 30 and 20 the context gets 24, 36 and 48, and
  // the stage writes 48, 36 and 24.
  context.bone_lengths[kThumb] = 1.2 * before.bone_lengths[kThumb].reverse();
  // Set before the stages start. They succeed all the same, because without rounds they do not
  // reach a check of the flag.
  const std::atomic<bool> cancel = true;

  const Stage4Result thumb = *fit_thumb(&cancel);
  EXPECT_EQ(thumb.rounds, 0);
  EXPECT_EQ(thumb.pos_rmse_m, 0);
  EXPECT_TRUE(vx_test::near(context.bone_lengths[kThumb], 1.2 * before.bone_lengths[kThumb], 1e-9));
  EXPECT_TRUE(fit_fingers(&cancel)->round_log.empty());
}

TEST_F(BoneStages, AFailureGivesItsReasonAndLeavesTheContext) {
  const std::atomic<bool> cancel = true;
  EXPECT_EQ(error_of(fit_fingers(&cancel)), "cancelled");
  EXPECT_EQ(error_of(fit_thumb(&cancel)), "cancelled");

  EXPECT_EQ(error_of(run_stage3({}, StaticAnchors{}, context, "", config)),
            "Stage3 keyframes: need motion frames after static anchors (n - n_anchor <= 0)");
  EXPECT_EQ(error_of(run_stage4({}, context, "", config)), "thumb session size mismatch");
  EXPECT_FALSE(run_stage4(gestures.session(kThumbMotion), context, "/no/such/hand.urdf", config));

  // One finger without length is enough to stop both stages, even the thumb's, whose own bones are
  // intact.
  context.seed.bone_lengths[vx::kRing].setZero();
  EXPECT_EQ(error_of(fit_fingers()), "seed bone total must be positive");
  EXPECT_EQ(error_of(fit_thumb()), "seed bone total must be positive");

  // Compared after all the failures together, so none of them has left a partial fit. The seed's
  // bones are left out because the test itself has changed them.
  EXPECT_EQ(context.bone_lengths, before.bone_lengths);
  EXPECT_EQ(context.seed.palm_mcp_m, before.seed.palm_mcp_m);
}

TEST(ThumbBase, LiesAtTheMeanDepthOfTheWristWithinItsLimits) {
  const struct {
    // With these bones the thumb lies 0.0712 m below the knuckles. A knuckle at 0.08 gives 0.0088;
    // one at 0.02 would give -0.0512 and is raised to 0.006; one at 0.12 would give 0.0488 and is
    // lowered to 0.014. A knuckle that is not a number leaves the thumb at its earlier 0.5.
    double knuckle_z_m, thumb_z_m;
  } cases[] = {{0.08, 0.08 - 0.17 * 0.418775}, {0.02, 0.006}, {0.12, 0.014}, {NAN, 0.5}};
  FingerVectors bones_mm;
  bones_mm.fill({40, 30, 20});
  for (const auto& [knuckle_z_m, thumb_z_m] : cases) {
    HandSeed seed;
    seed.palm_mcp_m.emplace().fill({0.01, 0.002, knuckle_z_m});
    (*seed.palm_mcp_m)[kThumb].z() = 0.5;
    thumb_base_offset_update(seed, bones_mm);
    EXPECT_TRUE(vx_test::near((*seed.palm_mcp_m)[kThumb], Eigen::Vector3d(0.01, 0.002, thumb_z_m), 1e-12));
  }
}

}  // namespace
}  // namespace vx_calib
