// Whether a calibration is worth having: the whole road on simulated gestures, against the simulator's truth.
#include <fmt/core.h>
#include <gmock/gmock.h>

#include <cmath>

#include "calib/staged_calib.h"
#include "calib/support/simulated_gestures.h"
#include "ik/tracker.h"
#include "support/figures.h"
#include "support/manual_clock.h"
#include "support/tracker_input.h"

namespace vx_calib {
namespace {

using vx::Hand;
using vx::kFingerCount;
using vx::kMmPerM;

/// Means over a few seconds of flexing fingers, in millimetres.
struct TrackingError {
  double fingertip = 0.0;                 ///< Of the fingertips, relative to the palm.
  double from_thumb = 0.0;                ///< Of the four fingers' tips, relative to the thumb's.
  double fingertip_rms = 0.0;             ///< The root mean square of the first.
  vx::PerFinger<double> finger_rms = {};  ///< The same for each finger on its own.
};

TrackingError tracking_error(std::string_view calibration, const vx_sim::HandGeometry& hand) {
  const int frames = vx_test::for_figures(360, 24);
  const vx_sim::Motion motion = vx_sim::flexing_fingers();
  // The tracker times its steps, which must come at the glove's rate however fast the machine runs them.
  vx_test::ManualClock clock;
  vx_ik::IkTracker tracker(calibration, hand.side, clock);
  TrackingError error;
  for (int frame = 1; frame <= frames; ++frame) {
    clock.advance(std::chrono::nanoseconds(1'000'000'000 / 120));
    const vx_sim::Truth truth = vx_sim::truth_of(hand, motion(frame / 120.0));
    EXPECT_EQ(tracker.step(vx_test::tracker_input(truth, hand.side, frame)), vx_ik::IkStatus::kOk);
    const vx_ik::LinkPoses links = tracker.get_finger_frames();
    FingerVectors misses;
    for (int finger = 0; finger < kFingerCount; ++finger) {
      const Eigen::Vector3d tip_mm = Eigen::Vector3f(links[4 + 4 * finger].position.data()).cast<double>() * kMmPerM;
      misses[finger] = tip_mm - finger_points_mm(hand, finger, truth.posture.fingers[finger]).back();
      error.fingertip += misses[finger].norm() / (frames * kFingerCount);
      error.from_thumb += (misses[finger] - misses[vx::kThumb]).norm() / (frames * (kFingerCount - 1));
      error.fingertip_rms += misses[finger].squaredNorm() / (frames * kFingerCount);
      error.finger_rms[finger] += misses[finger].squaredNorm() / frames;
    }
  }
  error.fingertip_rms = std::sqrt(error.fingertip_rms);
  for (double& rms : error.finger_rms) rms = std::sqrt(rms);
  return error;
}

/// The transmitter is placed again once the bones are fitted, but the still gestures cannot show all of a hand's size:
/// short fingers still come out a few percent long. How far the fingers reach from the transmitter is found in every
/// case.
struct Wearer {
  const char* name;
  Hand side;
  double size;
  double max_length_error;   ///< What the method achieves for this hand, with a little to spare.
  bool better_against_palm;  ///< Whether every finger's tip beats the default calibration's relative to the palm.
};

void PrintTo(const Wearer& wearer, std::ostream* out) { *out << wearer.name; }

class Calibration : public testing::TestWithParam<Wearer> {};

/// Every bone of every finger, thumb included, as close as the finger's whole length.
void check_bones(const HandSeed& fitted, const vx_sim::HandGeometry& hand, double max_error) {
  for (int f = 0; f < kFingerCount; ++f) {
    for (int bone = 0; bone < 3; ++bone) {
      const double truth_mm = hand.fingers[f].bones_mm[bone];
      EXPECT_NEAR(fitted.bone_lengths[f][bone] / truth_mm, 1, max_error) << vx::kFingerNames[f] << " bone " << bone;
    }
  }
}

/// No finger's tip, the thumb's included, follows worse than with the default calibration.
void check_fingertips(const TrackingError& before, const TrackingError& after) {
  for (int f = 0; f < kFingerCount; ++f) {
    fmt::print("{} tip {:.2f} -> {:.2f} mm RMS\n", vx::kFingerNames[f], before.finger_rms[f], after.finger_rms[f]);
    EXPECT_LT(after.finger_rms[f], before.finger_rms[f]) << vx::kFingerNames[f];
  }
}

void check_fingers(const HandSeed& fitted, const vx_sim::HandGeometry& hand, double max_length_error) {
  check_bones(fitted, hand, max_length_error);
  for (int f = 0; f < kFingerCount; ++f) {
    const vx_sim::FingerGeometry& truth = hand.fingers[f];
    const double length_error_mm = fitted.bone_lengths[f].sum() - truth.length_mm();
    const double knuckle_error_mm = (fitted.palm_mcp_m.value()[f] - fitted.base_position).z() * kMmPerM -
                                    (truth.knuckle_mm - hand.tx_position_mm).z();
    fmt::print("{}: length {:+.1f}%, reach {:+.1f} mm\n", vx::kFingerNames[f],
               100 * length_error_mm / truth.length_mm(), length_error_mm + knuckle_error_mm);
    EXPECT_NEAR(length_error_mm / truth.length_mm(), 0, max_length_error) << vx::kFingerNames[f];
    if (f == vx::kThumb) continue;  // It does not point along the palm.
    EXPECT_NEAR(length_error_mm + knuckle_error_mm, 0, 3.5) << vx::kFingerNames[f];
  }
}

TEST_P(Calibration, FitsTheWearersHand) {
  const Wearer& wearer = GetParam();
  if (!vx_test::checks_figures() && wearer.name != std::string_view("large_right")) {
    GTEST_SKIP() << vx_test::kFiguresOff;
  }
  const vx_test::SimulatedGestures gestures(vx_sim::other_hand(wearer.side, wearer.size));
  const std::string_view default_calibration = embedded_hand_seed_toml(wearer.side);
  const auto engine = staged_calib_create(wearer.side, default_calibration, staged_calib_fnim_json());
  ASSERT_EQ(engine->feed_all(gestures.paths()), StagedCalibStatus::kOk) << engine->last_message();
  ASSERT_EQ(engine->finalize(), StagedCalibStatus::kOk);

  const HandSeed fitted = *parse_hand_seed_text(engine->result_toml());
  EXPECT_TRUE(fitted.coil_offset_rpy_deg[vx::kThumb].isZero(0));
  EXPECT_TRUE(fitted.coil_offset_rpy_deg[vx::kLittle].isZero(0));
  const TrackingError before = tracking_error(default_calibration, gestures.hand());
  const TrackingError after = tracking_error(engine->result_toml(), gestures.hand());
  if (!vx_test::checks_figures()) return;

  check_fingers(fitted, gestures.hand(), wearer.max_length_error);
  fmt::print("fingertips {:.1f} -> {:.1f} mm, from the thumb {:.1f} -> {:.1f} mm\n", before.fingertip, after.fingertip,
             before.from_thumb, after.from_thumb);
  EXPECT_LT(after.from_thumb, before.from_thumb);
  // No calibration leaves a wearer worse than the default does; where it gains, it gains on every finger.
  EXPECT_LT(after.fingertip, before.fingertip);
  if (wearer.better_against_palm) check_fingertips(before, after);
}

INSTANTIATE_TEST_SUITE_P(Wearers, Calibration,
                         testing::Values(Wearer{"large_left", Hand::kLeft, 1.1, 0.05, true},
                                         Wearer{"large_right", Hand::kRight, 1.1, 0.05, true},
                                         Wearer{"middling_right", Hand::kRight, 1.05, 0.05, true},
                                         Wearer{"small_left", Hand::kLeft, 0.9, 0.07, true},
                                         Wearer{"small_right", Hand::kRight, 0.9, 0.07, false}),
                         testing::PrintToStringParamName());

/// Wearers drawn at random (see `vx_sim::drawn_hand`), as tidily as when these cases were chosen: fingers of unequal
/// sizes, and a glove put on differently. These four did worst before the transmitter was placed again with the fitted
/// bones, and the default calibration already has their transmitter's attitude. Wearers that vary as hands do are
/// measured in figures/fitted_wearers.txt and by bench/calibration_wearers.
class DrawnWearers : public testing::TestWithParam<uint32_t> {};

TEST_P(DrawnWearers, AreFittedAndTrackedAtLeastAsWellAsByDefault) {
  const uint32_t seed = GetParam();
  if (!vx_test::checks_figures() && seed != 7301000) GTEST_SKIP() << vx_test::kFiguresOff;
  const vx_sim::HandGeometry hand =
      vx_sim::drawn_hand(seed % 2 == 0 ? Hand::kLeft : Hand::kRight, seed, vx_sim::Variety::kFingersScaledWhole);
  const vx_test::SimulatedGestures gestures(hand);
  const std::string_view default_calibration = embedded_hand_seed_toml(hand.side);
  const auto engine = staged_calib_create(hand.side, default_calibration, staged_calib_fnim_json());
  ASSERT_EQ(engine->feed_all(gestures.paths()), StagedCalibStatus::kOk) << engine->last_message();
  ASSERT_EQ(engine->finalize(), StagedCalibStatus::kOk);

  const HandSeed fitted = *parse_hand_seed_text(engine->result_toml());
  const TrackingError before = tracking_error(default_calibration, hand);
  const TrackingError after = tracking_error(engine->result_toml(), hand);
  if (!vx_test::checks_figures()) return;

  for (int f = 0; f < kFingerCount; ++f) {
    EXPECT_NEAR(fitted.bone_lengths[f].sum() / hand.fingers[f].length_mm(), 1, 0.05) << vx::kFingerNames[f];
  }
  check_bones(fitted, hand, 0.05);
  EXPECT_LT((fitted.base_position * kMmPerM - hand.tx_position_mm).norm(), 4.5);
  fmt::print("fingertips {:.2f} -> {:.2f} mm RMS\n", before.fingertip_rms, after.fingertip_rms);
  EXPECT_LE(after.fingertip_rms, before.fingertip_rms);
}

INSTANTIATE_TEST_SUITE_P(Seeded, DrawnWearers, testing::Values(7301000, 7301006, 7301012, 7301013),
                         testing::PrintToStringParamName());

// The judgement writes whichever hand meets the recorded coils best, with the pinch fit or without it, and succeeds
// either way. A wearer whose hand is the default one has nothing to gain from a fit, and is not asked to record again;
// one whose default profile is a size too small is given a fitted hand.
TEST(DefaultHand, IsKeptOrReplacedByWhicheverMeetsTheCoilsBest) {
  using enum CalibGesture;
  const vx_test::SimulatedGestures gestures(vx_sim::default_hand(Hand::kRight));
  const GesturePaths& paths = gestures.paths();
  HandSeed too_small = *parse_hand_seed_text(embedded_hand_seed_toml(Hand::kRight));
  for (Eigen::Vector3d& bones : too_small.bone_lengths) bones *= 0.85;
  const struct {
    std::string default_calibration;
    bool default_is_the_wearers;
  } cases[] = {{std::string(embedded_hand_seed_toml(Hand::kRight)), true}, {write_hand_seed_toml(too_small), false}};
  for (const auto& [default_calibration, default_is_the_wearers] : cases) {
    for (const bool pinches : {true, false}) {
      const std::string name =
          fmt::format("{} default, {} the pinches", default_is_the_wearers ? "the wearer's" : "a small",
                      pinches ? "with" : "without");
      const auto engine = staged_calib_create(Hand::kRight, default_calibration, staged_calib_fnim_json());
      if (pinches) {
        ASSERT_EQ(engine->feed_all(paths), StagedCalibStatus::kOk) << engine->last_message();
      } else {
        ASSERT_THAT((std::array{engine->feed_stage12(paths[kOpenStatic], paths[kFistStatic]),
                                engine->feed_coil_rot(paths[kRepeatedFist]), engine->feed_stage3(paths[kRepeatedFist]),
                                engine->feed_stage4(paths[kThumbMotion])}),
                    testing::Each(StagedCalibStatus::kOk));
      }
      ASSERT_EQ(engine->finalize(), StagedCalibStatus::kOk) << name << ": " << engine->last_reason();
      EXPECT_EQ(engine->last_message(), "") << name;
      EXPECT_FALSE(engine->result_toml().empty()) << name;

      const CalibReport& report = engine->report();
      ASSERT_TRUE(report.judgement.made) << name;
      const std::optional<double> kept = report.judgement.score_of(report.judgement.kept);
      const std::optional<double> by_default = report.judgement.score_of(CandidateHand::kDefault);
      ASSERT_TRUE(kept && by_default) << name;
      EXPECT_LE(*kept, *by_default) << name;
      EXPECT_FALSE(report.judgement.score_of(CandidateHand::kPrevious)) << name << ": there is no profile from before";
      EXPECT_EQ(report.refinement.adopted, report.judgement.kept == CandidateHand::kRefined) << name;
      EXPECT_TRUE(report.refinement.ran) << name;
      EXPECT_EQ(report.refinement.failure, "") << name;
      EXPECT_EQ(report.default_bones.adopted, report.judgement.kept == CandidateHand::kDefaultBones) << name;
      EXPECT_TRUE(report.default_bones.ran) << name;
      EXPECT_EQ(report.default_bones.failure, "") << name;
      EXPECT_TRUE(report.steps[static_cast<int>(CalibStep::kFinalize)].value_or(CalibReport::StepOutcome{}).ok) << name;
      EXPECT_EQ(report.steps[static_cast<int>(CalibStep::kStage5)].has_value(), pinches) << name;
      if (default_is_the_wearers) {
        if (report.judgement.kept == CandidateHand::kDefault) {
          EXPECT_EQ(engine->result_toml(), write_hand_seed_toml(*parse_hand_seed_text(default_calibration))) << name;
        }
      } else {
        EXPECT_NE(report.judgement.kept, CandidateHand::kDefault) << name;
        EXPECT_LT(*kept, *by_default) << name;
      }
    }
  }
}

// A wearer whose hand has the default's proportions at another size: the default already sits where the coils can
// hardly tell, and only its bones are wrong, which the coils tell well. The default with its bones fitted again is
// judged among the rest, so the wearer ends no worse than with the default, finger by finger.
TEST(DefaultProportions, AreTrackedAtLeastAsWellAsByDefault) {
  for (const Hand side : {Hand::kLeft, Hand::kRight}) {
    for (const double size : {0.96, 1.04}) {
      if (!vx_test::checks_figures() && (side == Hand::kLeft || size > 1)) continue;
      const std::string name = fmt::format("{} hand at {:.2f}", vx::hand_name(side), size);
      vx_sim::HandGeometry hand = vx_sim::default_hand(side);
      for (vx_sim::FingerGeometry& finger : hand.fingers) finger.bones_mm *= size;
      const vx_test::SimulatedGestures gestures(hand);
      const std::string_view default_calibration = embedded_hand_seed_toml(side);
      const auto engine = staged_calib_create(side, default_calibration, staged_calib_fnim_json());
      ASSERT_EQ(engine->feed_all(gestures.paths()), StagedCalibStatus::kOk) << name << ": " << engine->last_message();
      ASSERT_EQ(engine->finalize(), StagedCalibStatus::kOk) << name;
      EXPECT_EQ(engine->report().judgement.kept, CandidateHand::kDefaultBones) << name;
      EXPECT_TRUE(engine->report().default_bones.adopted) << name;
      const TrackingError before = tracking_error(default_calibration, hand);
      const TrackingError after = tracking_error(engine->result_toml(), hand);
      if (!vx_test::checks_figures()) continue;
      SCOPED_TRACE(name);
      check_fingertips(before, after);
    }
  }
}

}  // namespace
}  // namespace vx_calib
