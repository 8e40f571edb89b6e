// The engine's order of stages, its refusals and its outputs.
#include "calib/staged_calib.h"

#include <gmock/gmock.h>

#include <thread>

#include "base/checked_folder.h"
#include "calib/support/simulated_gestures.h"
#include "calib/support/wearer_figures.h"
#include "support/errors.h"
#include "support/numeric.h"

namespace vx_calib {
namespace {

using enum CalibGesture;
using enum StagedCalibStatus;
using vx::Hand;
using vx_test::replaced;

constexpr std::string_view kOutOfOrderMessage = "请按顺序做完前面的动作再继续。";
constexpr std::string_view kUnreadableMessage = "录制文件读失败，请重录这一段。";
constexpr std::string_view kNoSolutionMessage = "这次没算出来，请重录这一段再试。";
constexpr std::string_view kTooShortMessage = "录制太短或一直在动，没采到稳定数据，请重来。";

/// The fits take far fewer frames than usual: these tests are not about how good they are.
std::string quick_config() {
  // Both passes of the loop below search for the same original text, so the second can act only on
  // an occurrence that the first left as it was.
  std::string text = replaced(embedded_calib_ik_config_toml(), "outer_max_frames = 60", "outer_max_frames = 2");
  for (int stage = 3; stage <= 4; ++stage) {
    text =
        replaced(replaced(text, "duration_s = 5.0", "duration_s = 0.8"), "frames_per_bin = 10", "frames_per_bin = 1");
  }
  return text;
}

// Holds an engine for a left hand of size 1.1 together with its simulated recordings. A test
// changes the recordings, paths_ or the configuration file, then feeds stages through the short
// methods below.
class Engine : public testing::Test {
 protected:
  StagedCalibSetup usual_setup() const {
    StagedCalibSetup setup{Hand::kLeft, std::string(embedded_hand_seed_toml(Hand::kLeft)),
                           std::string(staged_calib_fnim_json())};
    // Every call writes the quick configuration again, so restart(usual_setup()) also undoes what
    // an earlier configure put into the file.
    setup.calib_ik_config_path = config_directory_ / "config.toml";
    vx_test::write_text(setup.calib_ik_config_path, quick_config());
    return setup;
  }

  // Starts from the quick configuration and not from the file, so replacements do not add up:
  // after two calls the file holds the second one alone. An engine that has already read its
  // configuration does not see the change.
  static void configure(const StagedCalibSetup& setup, std::string_view from, std::string_view to) {
    vx_test::write_text(setup.calib_ik_config_path, replaced(quick_config(), from, to));
  }

  // The new engine has no finished stages, no previous profile and no held folder, so a test must
  // set these again. The recordings and paths_ stay as they are.
  void restart(StagedCalibSetup setup) { engine_ = std::make_unique<StagedCalibState>(std::move(setup)); }

  StagedCalibStatus stage12() { return engine_->feed_stage12(paths_[kOpenStatic], paths_[kFistStatic]); }
  StagedCalibStatus coil_rot() { return engine_->feed_coil_rot(paths_[kRepeatedFist]); }
  // Takes the same recording as coil_rot, with the same default arguments, so the engine can use
  // what it has already read.
  StagedCalibStatus stage3() { return engine_->feed_stage3(paths_[kRepeatedFist]); }
  StagedCalibStatus stage4() { return engine_->feed_stage4(paths_[kThumbMotion]); }
  StagedCalibStatus stage5() {
    return engine_->feed_stage5(
        {paths_[kPinchThumbIndex], paths_[kPinchThumbMiddle], paths_[kPinchThumbRing], paths_[kPinchThumbPinky]});
  }

  // The braces evaluate their elements from left to right, so the array runs the stages in the
  // order that the engine demands. A failed assertion leaves this method but not the test that
  // called it.
  void fit_bones() { ASSERT_THAT((std::array{stage12(), coil_rot(), stage3(), stage4()}), testing::Each(kOk)); }

  // The expectation does not stop the test, so after a failed finalize the caller still gets
  // whatever text the engine holds.
  std::string result() {
    EXPECT_EQ(engine_->finalize(), kOk);
    return engine_->result_toml();
  }

  // Feeds the whole set of recordings, so the refusal may come from any stage. Besides the status
  // and the wearer's message, it checks that no result can be read afterwards.
  void expect_refusal(StagedCalibStatus status, std::string_view message) {
    EXPECT_EQ(engine_->feed_all(paths_), status);
    EXPECT_EQ(engine_->last_message(), message);
    EXPECT_EQ(engine_->result_toml(), "");
  }

  // The order of these members matters: paths_ is taken from gestures_, and the engine's setup
  // writes its configuration into config_directory_, so both must have been built before their
  // users.
  vx_test::TempDir directory_;
  vx_test::TempDir config_directory_;
  vx_test::SimulatedGestures gestures_{vx_sim::other_hand(Hand::kLeft, 1.1)};
  GesturePaths paths_ = gestures_.paths();
  std::unique_ptr<StagedCalibState> engine_ = std::make_unique<StagedCalibState>(usual_setup());
};

// The seed need only be non-empty here: "x" passes. The axis map must begin with a brace after
// blanks, where newline, tab and space count as blanks but a vertical tab does not, so "\v{" is
// refused just as a file name is.
TEST(EngineCreation, NeedsASeedAndTheTextOfAnAxisMap) {
  EXPECT_TRUE(staged_calib_create(Hand::kLeft, "x", "\n\t {"));
  EXPECT_FALSE(staged_calib_create(Hand::kLeft, "", "{"));
  for (const char* json : {"", " ", "\v{", "map.json"}) EXPECT_FALSE(staged_calib_create(Hand::kLeft, "x", json));
}

TEST_F(Engine, ReadsTheRecordingsFromTheFolderItHoldsWhereverTheirPathsLeadNow) {
  namespace fs = std::filesystem;
  const fs::path folder = paths_[kOpenStatic].parent_path();
  // The folder is opened before it is renamed. What is held is thus the folder itself, and it
  // still leads to the recordings once the name points elsewhere.
  vx::Result<vx::CheckedFolder> held = vx::CheckedFolder::open(folder);
  ASSERT_TRUE(held);
  const fs::path moved = folder.native() + ".held";
  fs::rename(folder, moved);
  // The old paths now lead to files that are no recordings. An engine that went by the path would
  // read these.
  for (const fs::path& path : paths_) vx_test::write_text(path, "another wearer's");

  engine_->read_recordings_from(std::make_shared<const vx::CheckedFolder>(*std::move(held)));
  EXPECT_EQ(engine_->feed_all(paths_), kOk) << engine_->last_reason();
  // The new engine has not been given the held folder, so it follows the paths and meets the
  // replaced files. This shows that the success above came from the folder.
  restart(usual_setup());
  expect_refusal(kInputOutput, kUnreadableMessage);
  // The replacement must go first, because a folder cannot be renamed onto one that still has
  // files in it.
  fs::remove_all(folder);
  fs::rename(moved, folder);
}

TEST_F(Engine, RefusesAShakyStillGestureUntilItIsRecordedAgain) {
  for (const CalibGesture gesture : {kOpenStatic, kFistStatic}) {
    gestures_.record(gesture, vx_sim::shaky(gestures_.motion(gesture)));
    expect_refusal(kStageFailed, "手晃动太大，没采到稳定数据，请保持姿势后重录。");
    // The steady motion is recorded again before the next pass, so that one gesture at a time is
    // at fault.
    gestures_.record(gesture, gestures_.motion(gesture));
  }
  EXPECT_EQ(stage12(), kOk);
  // A success clears the message that the refusals left.
  EXPECT_EQ(engine_->last_message(), "");
}

TEST_F(Engine, RefusesAFistThatIsNotClosed) {
  gestures_.record(kFistStatic, vx_sim::unclosed_fist());
  expect_refusal(kStageFailed, kNoSolutionMessage);
}

TEST_F(Engine, RefusesAMisplacedTransmitter) {
  const vx_test::SimulatedGestures misplaced(vx_sim::with_misplaced_transmitter(gestures_.hand()));
  paths_ = misplaced.paths();
  expect_refusal(kStageFailed, kNoSolutionMessage);
}

TEST_F(Engine, AcceptsATransmitterWornAnywhereFrom50To90MmAlongThePalm) {
  // The heights lie close to both ends of the range, 1 mm and 0.2 mm below 90 and 0.2 mm above 50,
  // and the sizes differ so that a larger or smaller hand does not shift the limits.
  const struct {
    Hand hand;
    double size;
    double height_mm;
  } wearers[] = {{Hand::kRight, 1.0, 89.0}, {Hand::kLeft, 0.9, 89.8}, {Hand::kLeft, 1.1, 50.2}};
  for (const auto& [hand, size, height_mm] : wearers) {
    vx_sim::HandGeometry geometry = vx_sim::other_hand(hand, size);
    geometry.tx_position_mm.z() = height_mm;
    const vx_test::SimulatedGestures worn(geometry);
    StagedCalibSetup setup = usual_setup();
    // The side and the seed text must be changed together, or the engine would start a right hand
    // from the left hand's seed.
    setup.hand = hand;
    setup.seed_text = embedded_hand_seed_toml(hand);
    restart(setup);
    ASSERT_EQ(engine_->feed_all(worn.paths()), kOk) << height_mm << " mm: " << engine_->last_step();
    const auto fitted = parse_hand_seed_text(result());
    // The fitted position is in metres and the heights are in millimetres. For a height of 50.2 a
    // fitted z between 0.0442 and 0.0562 passes.
    EXPECT_NEAR(fitted->base_position.z() * vx::kMmPerM, height_mm, 6.0);
  }
}

TEST_F(Engine, KeepsTheFirstFingerFitWhenTheTransmitterCannotBePlacedAgain) {
  // Just below the range, but placed with the seed's longer bones it seems within reach. Placed again with the bones
  // that the fingers fit, it is out of reach, so the first fit and its placement stand.
  vx_sim::HandGeometry geometry = vx_sim::other_hand(Hand::kRight, 0.9);
  geometry.tx_position_mm.z() = 41.0;
  const vx_test::SimulatedGestures worn(geometry);
  StagedCalibSetup setup = usual_setup();
  setup.hand = Hand::kRight;
  setup.seed_text = embedded_hand_seed_toml(Hand::kRight);
  // The refinement after the stages is held where they put the transmitter, so that the profile shows where that was.
  configure(setup, "w_geom = 1.0", "w_geom = 1e12");
  restart(setup);
  // fit_bones feeds from paths_, so these must lead to this wearer's recordings before it runs.
  paths_ = worn.paths();
  fit_bones();
  // This is the placement with which the finger fit starts, worked out apart from the engine. Had
  // the finger fit placed the transmitter again, the profile would differ from it.
  const Eigen::Vector3d first_m = worn.context_after_coil_rot().base_position;
  // The profile holds a hundredth of a millimetre.
  EXPECT_TRUE(vx_test::near(parse_hand_seed_text(result())->base_position, first_m, 1e-5));
}

TEST_F(Engine, RefusesARepeatedFistThatDoesNotMove) {
  // A fist held still is a readable recording of the right hand, so the refusal comes from the
  // missing movement and not from the file.
  gestures_.record(kRepeatedFist, gestures_.motion(kFistStatic));
  expect_refusal(kStageFailed, "反复握拳动作不够充分，没采到有效数据，请重来。");
}

TEST_F(Engine, RefusesAMissingFileAndTheOtherHandsRecordingAlike) {
  const vx_test::SimulatedGestures right(vx_sim::other_hand(Hand::kRight, 1.1));
  for (const CalibGesture gesture : {kFistStatic, kRepeatedFist, kThumbMotion, kPinchThumbPinky}) {
    SCOPED_TRACE(gesture_name(gesture));
    // The second path leads to a file that exists and can be read but belongs to the right hand.
    // It gives the same status and message as a file that is not there.
    for (const std::filesystem::path& wrong : {std::filesystem::path("/no/such/file"), right.paths()[gesture]}) {
      paths_[gesture] = wrong;
      expect_refusal(kInputOutput, kUnreadableMessage);
    }
    // Puts the right paths back, so that the next pass has one wrong recording and not two.
    paths_ = gestures_.paths();
  }
}

TEST_F(Engine, KeepsTheStagesInOrder) {
  // No stage has succeeded yet, so whatever needs an earlier one is refused, and the refused calls
  // must not count as progress for those after them.
  EXPECT_THAT((std::array{coil_rot(), stage3(), stage4(), stage5(), engine_->finalize()}), testing::Each(kOutOfOrder));
  EXPECT_EQ(engine_->last_message(), kOutOfOrderMessage);

  ASSERT_THAT((std::array{stage12(), coil_rot()}), testing::Each(kOk));
  // stage4 waits for stage3, although both stages before that are done.
  EXPECT_THAT((std::array{stage4(), stage5(), engine_->finalize()}), testing::Each(kOutOfOrder));
  ASSERT_EQ(stage3(), kOk);
  EXPECT_THAT((std::array{stage5(), engine_->finalize()}), testing::Each(kOutOfOrder));
  // The pinches are optional: finalize succeeds after stage4 without stage5.
  ASSERT_THAT((std::array{stage4(), engine_->finalize()}), testing::Each(kOk));
  // The finger fit places the transmitter again: the thumb must be fitted with it once more.
  ASSERT_EQ(stage3(), kOk);
  EXPECT_EQ(engine_->finalize(), kOutOfOrder);
  ASSERT_EQ(stage4(), kOk);

  // Going back to an earlier stage withdraws the later ones. Repeating coil_rot makes finalize
  // wait again, and repeating stage12 leaves stage4 out of order although it had succeeded before.
  ASSERT_EQ(coil_rot(), kOk);
  EXPECT_EQ(engine_->finalize(), kOutOfOrder);
  ASSERT_EQ(stage12(), kOk);
  EXPECT_EQ(stage4(), kOutOfOrder);
}

TEST_F(Engine, DiscardsThePinchFitWhenAnEarlierStageSucceedsAgain) {
  fit_bones();
  const std::string without_pinches = result();
  // Without a pinch fit the transmitter bias is still the seed's.
  EXPECT_EQ(parse_hand_seed_text(without_pinches)->coil_tx_bias_m, gestures_.seed().coil_tx_bias_m);

  // The pinch fit rests on the thumb's, so repeating stage4 alone must discard it, just as
  // repeating the whole chain does.
  const std::function<void()> repeats[] = {[&] { stage4(); }, [&] { fit_bones(); }};
  for (const auto& repeat : repeats) {
    ASSERT_EQ(stage5(), kOk);
    const std::string with_pinches = result();
    EXPECT_NE(with_pinches, without_pinches);
    // A stage that fails must not discard anything: the result still has the pinches in it.
    EXPECT_EQ(engine_->feed_stage4("/no/such/file"), kInputOutput);
    EXPECT_EQ(result(), with_pinches);

    repeat();
    // Comparing whole texts works because the same recordings, fitted again, give the same
    // numbers.
    EXPECT_EQ(result(), without_pinches);
  }
}

TEST_F(Engine, ReadsTheRepeatedFistOnceForBothItsStages) {
  ASSERT_THAT((std::array{stage12(), coil_rot()}), testing::Each(kOk));
  // With the file gone, stage3 can succeed only from what the engine kept when coil_rot read it.
  std::filesystem::remove(paths_[kRepeatedFist]);
  // A different second argument does not match what was kept, so the file is needed again and the
  // call fails. The failure does not drop the kept recording, as the next call shows.
  EXPECT_EQ(engine_->feed_stage3(paths_[kRepeatedFist], 3.0), kInputOutput);
  EXPECT_EQ(stage3(), kOk);
}

TEST_F(Engine, TrimsToNoLessThan210Frames) {
  const StagedCalibSetup setup = usual_setup();
  // The two durations are a hundredth of a second apart and lie on either side of the limit, so a
  // small shift in how frames are counted or trimmed makes one of the cases fail.
  const std::pair<const char*, StagedCalibStatus> cases[] = {{"duration_s = 1.74", kOk},
                                                             {"duration_s = 1.75", kStageFailed}};
  for (const auto& [still_duration, status] : cases) {
    configure(setup, "duration_s = 1.5", still_duration);
    restart(setup);
    EXPECT_EQ(engine_->feed_stage12(paths_[kOpenStatic], paths_[kFistStatic], 0.0, 0.1), status);
  }
  EXPECT_EQ(engine_->last_message(), kTooShortMessage);
}

TEST_F(Engine, TriesItsConfigurationAndSeedUntilTheyAreRead) {
  StagedCalibSetup setup = usual_setup();
  configure(setup, "w_pos", "w_oops");
  setup.seed_path = directory_ / "seed.toml";
  // Empties the seed text in the setup and keeps it aside, so that the engine has to read the seed
  // from seed_path, where no file exists yet.
  const std::string seed_text = std::exchange(setup.seed_text, "");
  restart(setup);
  expect_refusal(kInputOutput, "标定配置异常，请检查安装后重试。");

  vx_test::write_text(setup.calib_ik_config_path, embedded_calib_ik_config_toml());
  // The configuration can be read now, but the seed file is still missing, so the stage fails for
  // the other reason.
  EXPECT_EQ(stage12(), kInputOutput);
  vx_test::write_text(setup.seed_path, seed_text);
  EXPECT_EQ(stage12(), kOk);

  std::filesystem::remove(setup.calib_ik_config_path);
  std::filesystem::remove(setup.seed_path);
  // Both were read successfully above and are kept, so the engine no longer needs the files.
  EXPECT_EQ(stage12(), kOk);
}

TEST_F(Engine, CanBeCancelledFromAnotherThread) {
  // The request may come before, during or between the runs of feed_all. The loop ends in each
  // case because the request stays in force: if a new run cleared it, the loop could go on for
  // ever.
  std::jthread solver([&] {
    StagedCalibStatus status = kOk;
    while (status == kOk) status = engine_->feed_all(paths_);
    EXPECT_EQ(status, kCancelled);
  });
  engine_->request_cancel();
  // The solver must have finished before this thread calls the engine again.
  solver.join();
  EXPECT_EQ(engine_->finalize(), kCancelled);
  EXPECT_EQ(engine_->last_message(), "已取消。");
}

// A joint refinement whose solve cannot even be started, here for a prior of infinite weight, is named in the report,
// and the hands are judged without the one that it would have given. The weight of a move bears on no bone, so with
// it the stages' hand's refinement fails alone, and the default hand's bones are still fitted.
TEST_F(Engine, JudgesTheOtherHandsWithoutARefinementThatFailed) {
  const struct {
    std::string_view from;
    std::string_view to;
    // Tells whether the default hand's bone fit fails along with the stages' refinement: yes for
    // w_s, no for w_geom.
    bool bones_fail;
  } cases[] = {{"w_s = 1.0", "w_s = inf", true}, {"w_geom = 1.0", "w_geom = inf", false}};
  for (const auto& [from, to, bones_fail] : cases) {
    SCOPED_TRACE(to);
    StagedCalibSetup setup = usual_setup();
    configure(setup, from, to);
    restart(setup);
    ASSERT_EQ(engine_->feed_all(paths_), kOk);
    ASSERT_EQ(engine_->finalize(), kOk);
    const CalibReport& report = engine_->report();
    ASSERT_TRUE(report.judgement.made);
    const CandidateHand kept = report.judgement.kept;
    EXPECT_TRUE(report.refinement.ran);
    EXPECT_EQ(report.refinement.termination, "FAILURE");
    EXPECT_EQ(report.refinement.iterations, 0);
    EXPECT_NE(report.refinement.failure, "");
    EXPECT_FALSE(report.refinement.adopted);
    EXPECT_NE(kept, CandidateHand::kRefined);
    // A hand that was never made has no score, which is different from a bad score.
    EXPECT_FALSE(report.judgement.score_of(CandidateHand::kRefined));

    EXPECT_TRUE(report.default_bones.ran);
    EXPECT_EQ(report.default_bones.failure != "", bones_fail) << report.default_bones.failure;
    EXPECT_EQ(report.default_bones.termination == "FAILURE", bones_fail);
    EXPECT_EQ(report.judgement.score_of(CandidateHand::kDefaultBones).has_value(), !bones_fail);
    // A fit that ran without failing is adopted only if the judgement kept its hand, so the two
    // must agree in both cases.
    EXPECT_EQ(report.default_bones.adopted, kept == CandidateHand::kDefaultBones);
    if (bones_fail) {
      EXPECT_NE(kept, CandidateHand::kDefaultBones);
    }

    EXPECT_TRUE(report.judgement.score_of(CandidateHand::kStaged));
    EXPECT_TRUE(report.judgement.score_of(CandidateHand::kDefault));
    for (int step = 0; step < kCalibSteps; ++step)
      EXPECT_TRUE(report.steps[step].value_or(CalibReport::StepOutcome{}).ok);
  }
}

// The profile that the glove has now takes part in the judgement where it is a hand of this side: the wearer's own
// meets the coils better than any fit of these quick stages, and is kept as it was written. Another side's, or a text
// that is no calibration, takes no part.
TEST_F(Engine, KeepsTheProfileFromBeforeWhereItMeetsTheCoilsBest) {
  const std::string own = vx_test::true_calibration_toml(gestures_.hand());
  vx_sim::HandGeometry other_side = gestures_.hand();
  other_side.side = Hand::kRight;
  const struct {
    std::string profile;
    bool takes_part;
  } cases[] = {{own, true}, {vx_test::true_calibration_toml(other_side), false}, {"no calibration", false}};
  for (const auto& [profile, takes_part] : cases) {
    restart(usual_setup());
    // Must follow restart, which replaces the engine and with it any profile set before.
    engine_->set_previous_profile(profile);
    ASSERT_EQ(engine_->feed_all(paths_), kOk);
    ASSERT_EQ(engine_->finalize(), kOk);
    const CalibReport::Judgement& judgement = engine_->report().judgement;
    EXPECT_EQ(judgement.score_of(CandidateHand::kPrevious).has_value(), takes_part) << profile;
    // For a profile that takes no part the absent score is enough. Which of the other hands wins
    // is left open.
    if (!takes_part) continue;
    EXPECT_EQ(judgement.kept, CandidateHand::kPrevious);
    EXPECT_EQ(engine_->result_toml(), own);
  }
}

TEST_F(Engine, WritesASeedFileAndAReportWhenAsked) {
  StagedCalibSetup setup = usual_setup();
  // The seed is the right hand's while the setup says left. The written file says "left", so the
  // side comes from the setup and not from the seed.
  setup.seed_text = embedded_hand_seed_toml(Hand::kRight);
  setup.seed_out_path = directory_ / "staged";
  restart(setup);
  fit_bones();
  ASSERT_EQ(engine_->finalize(directory_ / "report.json"), kOk);
  // With an output path the result goes to the file and not to result_toml. The path had no
  // extension, and the file has .toml added.
  EXPECT_EQ(engine_->result_toml(), "");
  EXPECT_EQ(parse_hand_seed_file(directory_ / "staged.toml")->hand, "left");
  // The pattern must match the whole text, so it also shows that a stage that did not run, here
  // stage5, has no entry.
  EXPECT_THAT(vx_test::read_text(directory_ / "report.json"), testing::MatchesRegex(R"(\{
  "hand": "left",
  "stage3": \{"rounds": [1-9][0-9]*, "pos_rmse_m": 0\.00[0-9]+, "ori_rmse_rad": 0\.[0-9]+\},
  "stage4": \{"rounds": [1-9][0-9]*, "pos_rmse_m": 0\.00[0-9]+, "ori_rmse_rad": 0, "thumb_s": 1\.[0-9]+, "thumb_ratio_pp": 1\.[0-9]+\}
\}
)"));
}

TEST_F(Engine, KeepsItsResultAndTheOldReportWhenTheReportCannotBeWritten) {
  fit_bones();
  vx_test::write_text(directory_ / "report.json", "old");
  {
    // The disk is full for the length of this block alone, so the checks after it can read and
    // list files normally.
    const vx_test::FullDisk full(10);
    EXPECT_EQ(engine_->finalize(directory_ / "report.json"), kInputOutput);
  }
  EXPECT_EQ(engine_->last_message(), "结果文件写失败，请检查磁盘后重试。");
  // The result was ready before the report failed, so it can still be fetched although finalize
  // did not return kOk.
  EXPECT_TRUE(parse_hand_seed_text(engine_->result_toml()));
  EXPECT_EQ(vx_test::read_text(directory_ / "report.json"), "old");
  EXPECT_THAT(vx_test::files_below(directory_.path()), testing::ElementsAre("report.json"));
}

}  // namespace
}  // namespace vx_calib
