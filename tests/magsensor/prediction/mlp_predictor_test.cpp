/*
 * Sets up the position predictor from model directories in good and bad states and checks its
 * status text and the positions it stores. Most tests pair a directory with a fake library whose
 * failures are chosen through an environment variable; the others load the real library or a
 * broken file. Success is judged by whether a stored measurement has moved after a burst of
 * disturbed samples. The later tests check when the surrounding set-up object and the runtime make
 * an attempt, which directory they use and what they report.
 */
#include "magsensor/orientation/mlp_predictor.h"

#include <dlfcn.h>
#include <fmt/core.h>
#include <gmock/gmock.h>

#include <functional>

#include "base/checked_folder.h"
#include "magsensor/orientation/mlp_setup.h"
#include "magsensor/prediction/model_directory.h"
#include "magsensor/runtime/runtime.h"
#include "sim/param_files.h"
#include "support/process.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;
using Eigen::Vector3d;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using vx::Hand;
using vx_test::fake_tflite;
using vx_test::ModelDirectory;
using vx_test::ScopedEnv;
using vx_test::write_text;

// Tests compare with this value exactly: a position still equal to it means that no prediction has
// replaced it.
const Vector3d kMeasuredMm(-30, 90, -40);

std::string failure_of(const ModelDirectory& models) {
  MlpPredictor predictor;
  const vx::Result<> outcome = predictor.init(models.path(), Hand::kLeft);
  if (outcome) return "none";
  // Every failure that passes through here must also leave the predictor disabled and its status
  // equal to the returned error.
  EXPECT_FALSE(predictor.enabled());
  EXPECT_EQ(predictor.statusText(), outcome.error());
  return outcome.error();
}

/// One clean sample and then thirty disturbed ones, of a finger that keeps turning.
void disturb(MlpPredictor& predictor, int channel, PositionStore& store) {
  for (uint32_t i = 0; i <= 30; ++i) {
    // The arguments are w, x, y, z. The turn adds up to about 62 degrees over the 30 steps, far
    // more than a run of the model requires.
    const Eigen::Quaterniond attitude(0, 0, 0.02 * i, 1);
    predictor.predictMlpPosition(channel, {8 * i, attitude, /*output_interfered=*/i > 0}, store);
  }
}

std::optional<Vector3d> position_after_disturbance(MlpPredictor& predictor, int channel) {
  PositionStore store;
  // The measurement comes first because a prediction needs a position to start from.
  store.store_measured(kMeasuredMm, 0);
  disturb(predictor, channel, store);
  return store.last_position();
}

using MlpPredictorOnRealLibrary = vx_test::WithRealTfLite;

TEST_F(MlpPredictorOnRealLibrary, RunsTheLibrarysOwnModelsWhateverTheDirectoryHolds) {
  // Neither this file nor the link to it may spoil the set-up, which still reports five of five
  // fingers.
  write_text(models / "m0.tflite", "This is no model, though it is long enough for one.");
  fs::create_symlink(models / "m0.tflite", models / "m1.tflite");

  MlpPredictor predictor;
  ASSERT_TRUE(predictor.init(models.path(), Hand::kLeft));
  EXPECT_EQ(predictor.statusText(),
            "MLP TFLite enabled (attitude-only, left hand, 5/5 fingers, embedded scaler): " + models.path());
  for (const int finger : {vx::kThumb, vx::kIndex, vx::kLittle}) {
    EXPECT_NE(position_after_disturbance(predictor, finger), kMeasuredMm) << finger;
  }
  // The wrist is no finger, so its position must stay as measured.
  EXPECT_EQ(position_after_disturbance(predictor, vx::kWrist), kMeasuredMm);
}

TEST_F(MlpPredictorOnRealLibrary, StoresNothingBeforeTheFirstMeasurement) {
  MlpPredictor predictor;
  ASSERT_TRUE(predictor.init(models.path(), Hand::kRight));
  PositionStore store;
  disturb(predictor, vx::kIndex, store);
  // The models are loaded and run frames pass, yet without a measurement there must be no position
  // at all.
  EXPECT_FALSE(store.last_position());
}

TEST_F(MlpPredictorOnRealLibrary, AScalerFileReplacesTheBuiltInTable) {
  MlpPredictor predictor;
  const auto index_position = [&](Hand hand, const char* scaler) {
    // The same predictor is set up again each time, so a scaler from an earlier set-up must not
    // linger.
    EXPECT_TRUE(predictor.init(models.path(), hand));
    EXPECT_THAT(predictor.statusText(), HasSubstr(scaler));
    return position_after_disturbance(predictor, vx::kIndex);
  };
  const auto built_in_left = index_position(Hand::kLeft, "embedded scaler");

  write_text(models / "scaler_params.json", builtin_mlp_scaler_json(Hand::kRight));
  // The general file is accepted for the left hand although it holds the right hand's table, which
  // is why the position changes. For the right hand the same file is passed over.
  EXPECT_NE(index_position(Hand::kLeft, "disk scaler"), built_in_left);
  index_position(Hand::kRight, "embedded scaler");

  // Both files now exist and the one named for the hand wins. It holds the built-in table, so the
  // position must match the first one exactly.
  write_text(models / "left_scaler_params.json", builtin_mlp_scaler_json(Hand::kLeft));
  EXPECT_EQ(index_position(Hand::kLeft, "disk scaler"), built_in_left);
}

TEST(MlpPredictor, SaysWhyItIsDisabled) {
  const ModelDirectory models;
  const std::string library = models / vx_test::kTfLiteName;
  write_text(library, "broken");
  EXPECT_THAT(failure_of(models), StartsWith("MLP disabled: failed to load TFLite SO: " + library + " ("));

  const std::string scaler = models / "left_scaler_params.json";
  // The library is still broken, yet the error concerns the scaler, so the scaler is read before
  // the library is loaded.
  fs::create_directory(scaler);
  EXPECT_EQ(failure_of(models), "Cannot open file: " + scaler);
  fs::remove(scaler);
  write_text(scaler, "");
  EXPECT_EQ(failure_of(models), "Empty scaler JSON");

  EXPECT_EQ(failure_of(ModelDirectory(fake_tflite("without_invoke"))),
            "TFLite missing symbol: TfLiteInterpreterInvoke");

  // A folder that others may write, given to a predictor that was running.
  const ModelDirectory shared(fake_tflite());
  MlpPredictor predictor;
  // It must be running first, to show that a refused set-up also switches off what worked before.
  ASSERT_TRUE(predictor.init(shared.path(), Hand::kLeft));
  fs::permissions(shared.path(), fs::perms::all);
  const vx::Result<> refused = predictor.init(shared.path(), Hand::kLeft);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("MLP disabled: model directory refused: {}: writable by others (mode 0777): "
                                         "chmod go-w {}",
                                         shared.path(), shared.path()));
  EXPECT_EQ(predictor.statusText(), refused.error());
  EXPECT_FALSE(predictor.enabled());
  // The models of the earlier set-up must not go on predicting.
  EXPECT_EQ(position_after_disturbance(predictor, vx::kIndex), kMeasuredMm);
}

// An interpreter that cannot be used costs just its own finger, and the set-up goes on to the
// next, so the message lists all five. A failure of the options ends the set-up at once.
TEST(MlpPredictor, SurvivesALibraryThatFailsToSetUp) {
  const ModelDirectory models(fake_tflite());
  const std::string no_finger =
      "MLP disabled: no finger models loaded: thumb(interpreter init failed); index(interpreter init failed); "
      "middle(interpreter init failed); ring(interpreter init failed); little(interpreter init failed)";
  const std::pair<const char*, std::string> cases[] = {
      {"", "none"},
      {"options", "MLP disabled: TFLite options create failed"},
      {"interpreter", no_finger},
      {"allocate", no_finger},
      {"small input", no_finger},
      {"small output", no_finger},
  };
  for (const auto& [name, reason] : cases) {
    // The variable lasts for one pass of the loop. The empty name matches no step of the fake
    // library, so nothing fails in the first case.
    const ScopedEnv fault("FAKE_TFLITE_FAULT", name);
    EXPECT_EQ(failure_of(models), reason) << name;
  }
}

TEST(MlpPredictor, ReadsOnlyScalersThatNoOneElseCouldHaveChanged) {
  const ModelDirectory models(fake_tflite());
  const std::string scaler = models / "left_scaler_params.json";
  const std::string text(builtin_mlp_scaler_json(Hand::kLeft));
  write_text(models / "elsewhere.json", text);
  // Giving a file to another user takes root. Without it the last case leaves the file as it was
  // and expects it to be read.
  const bool root = ::geteuid() == 0;
  const struct {
    std::function<void()> make;
    std::string said;  ///< Why it is refused; empty where it is read.
  } cases[] = {
      {[&] { write_text(scaler, text); }, ""},
      {[&] { write_text(scaler, text), fs::permissions(scaler, fs::perms(0666)); }, "writable by others (mode 0666)"},
      {[&] { fs::create_symlink("elsewhere.json", scaler); }, scaler + ": a link"},
      {[&] { write_text(scaler, text), static_cast<void>(root && ::chown(scaler.c_str(), 54321, -1)); },
       root ? "owned by user 54321" : ""},
  };
  for (const auto& entry : cases) {
    // Without this, writing would go through a link left by an earlier case, or keep the
    // permissions of an earlier file.
    fs::remove(scaler);
    entry.make();
    const vx_test::VerboseStderr log;
    // The returned error names just the file; the reason for the refusal goes to the log, which
    // must therefore be captured before the set-up.
    EXPECT_EQ(failure_of(models), entry.said.empty() ? "none" : "Cannot open file: " + scaler) << entry.said;
    EXPECT_THAT(log.text(), HasSubstr(entry.said));
  }
}

TEST(MlpPredictor, ReadsTheScalersOfTheFolderItHoldsWhereverItsPathLeadsNow) {
  const ModelDirectory models(fake_tflite());
  write_text(models / "left_scaler_params.json", builtin_mlp_scaler_json(Hand::kLeft));
  // The folder is opened before the rename, so the handle stays with the moved folder while the
  // path comes to name a new one.
  const vx::Result<vx::CheckedFolder> held = vx::CheckedFolder::open(models.path());
  ASSERT_TRUE(held);
  const std::string moved = models.path() + ".held";
  fs::rename(models.path(), moved);
  fs::create_directory(models.path());
  models.install(fake_tflite());
  // This is valid JSON without any finger, so the error below shows which of the two files was
  // read.
  write_text(models / "left_scaler_params.json", "{}");

  MlpPredictor predictor;
  EXPECT_TRUE(predictor.init(*held, models.path(), Hand::kLeft));
  EXPECT_THAT(predictor.statusText(), HasSubstr("disk scaler"));
  EXPECT_EQ(failure_of(models), "Missing finger node: thumb") << "along the path, the other folder's file";
  fs::remove_all(moved);
}

TEST(MlpPredictor, AFailedRunKeepsThePosition) {
  const ModelDirectory models(fake_tflite("without_byte_size"));
  MlpPredictor predictor;
  ASSERT_TRUE(predictor.init(models.path(), Hand::kLeft));
  // A run without a fault must move the position, or the unchanged positions below would prove
  // nothing.
  EXPECT_NE(position_after_disturbance(predictor, vx::kRing), kMeasuredMm);
  // The faults begin after the set-up, so they strike the runs alone. The predictor is reused,
  // which also shows that the clean sample at the start of each burst drops the target left by the
  // one before.
  for (const char* name : {"input", "data", "invoke", "output", "not finite"}) {
    const ScopedEnv fault("FAKE_TFLITE_FAULT", name);
    EXPECT_EQ(position_after_disturbance(predictor, vx::kRing), kMeasuredMm) << name;
  }
}

TEST(MlpSetup, MakesOneAttemptForEachDirectoryAndEachLoad) {
  const std::string unavailable = "Mag-interference position prediction is unavailable until MLP is loaded.";
  const ModelDirectory models(fake_tflite());
  MlpSetup setup;
  MlpSetup::Lines notes, warnings;
  {
    // Setting the directory makes an attempt at once, and it fails. The fault then ends, so any
    // further attempt would succeed and give itself away.
    const ScopedEnv fault("FAKE_TFLITE_FAULT", "options");
    setup.setMlpModelDirectory(models.path(), Hand::kRight);
  }
  EXPECT_EQ(setup.mlp_error(), "MLP predictor disabled: MLP disabled: TFLite options create failed");
  setup.initMlp(Hand::kRight, &notes, &warnings);
  // Neither initMlp nor ensureMlp may try the same directory again within one load.
  EXPECT_FALSE(setup.ensureMlp(Hand::kRight));

  // A new load permits one more attempt, which now succeeds and clears the error.
  setup.reset_for_loading();
  setup.initMlp(Hand::kRight, &notes, &warnings);
  EXPECT_THAT(notes, ElementsAre(unavailable, StartsWith("MLP TFLite enabled (attitude-only, right hand, 5/5")));
  EXPECT_THAT(warnings, ElementsAre());
  EXPECT_EQ(setup.mlp_error(), "");

  const ModelDirectory broken;
  write_text(broken / vx_test::kTfLiteName, "broken");
  // A directory that fails must replace the working one, not leave its predictor running.
  setup.setMlpModelDirectory(broken.path(), Hand::kRight);
  EXPECT_FALSE(setup.predictor().enabled());
}

TEST(MlpSetup, ARuntimeGivenTheDirectoryFirstTriesOnceForTheHandItLoads) {
  const ModelDirectory models(fake_tflite());  // Both hands' models.
  const vx_test::TempDir params;
  const auto paths = vx_sim::write_param_files(vx_sim::default_params(), params.path());
  // A process holds a loaded library once, so this handle gives access to the same counter that
  // the runtime's set-ups raise. It must stay open as long as set_ups refers to it.
  const std::unique_ptr<void, int (*)(void*)> library(dlopen(fake_tflite().c_str(), RTLD_NOW), dlclose);
  ASSERT_TRUE(library);
  const int& set_ups = *static_cast<int*>(dlsym(library.get(), "fake_tflite_options_created"));

  for (const Hand hand : {Hand::kRight, Hand::kLeft}) {
    const int before = set_ups;
    Runtime runtime;
    runtime.setMlpModelDirectory(models.path());
    Runtime::Lines info, errors;
    ASSERT_TRUE(runtime.initializeDecoupled(paths, hand, info, errors));
    // A count of 2 would mean that the runtime had already tried when given the directory, before
    // it knew the hand.
    EXPECT_EQ(set_ups - before, 1) << vx::hand_name(hand);
    EXPECT_THAT(runtime.mlpStatus(), HasSubstr(fmt::format("{} hand, 5/5", vx::hand_name(hand))));

    // Once loaded, a directory is tried at once.
    runtime.setMlpModelDirectory(models.path());
    EXPECT_EQ(set_ups - before, 2) << vx::hand_name(hand);
  }
}

TEST(MlpSetup, LooksAroundTheWorkingDirectoryOnlyWhenNoDirectoryIsSet) {
  const ModelDirectory models(fake_tflite());
  write_text(models / "right_scaler_params.json", builtin_mlp_scaler_json(Hand::kRight));
  // This makes a folder bin beside the models, with a folder mlp that holds nothing but a note.
  // The search must pass that one over and settle on ../mlp.
  write_text(models / "../bin/mlp/notes.txt", "");
  const vx_test::ScopedWorkingDirectory working_directory(models / "../bin");

  MlpSetup unset;
  unset.initMlp(Hand::kLeft);
  EXPECT_EQ(unset.mlp_dir(), "../mlp");

  MlpSetup set;
  // This directory yields no models, but since it was set explicitly, even a new load must not
  // fall back on the search.
  set.setMlpModelDirectory("elsewhere", Hand::kLeft);
  set.reset_for_loading();
  set.ensureMlp(Hand::kLeft);
  EXPECT_NE(set.mlp_dir(), "../mlp");

  fs::remove_all(models.path());
  MlpSetup::Lines warnings;
  // Without the reset the earlier attempt would still stand and the search would not be repeated.
  // The working directory is bin, which outlives the removed folder.
  unset.reset_for_loading();
  unset.initMlp(Hand::kLeft, nullptr, &warnings);
  EXPECT_THAT(warnings, ElementsAre(StartsWith("MLP model directory not found. Deploy mlp/*.tflite")));
  EXPECT_FALSE(unset.predictor().enabled());
}

}  // namespace
}  // namespace velmora_magsensor
