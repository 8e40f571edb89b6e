/*
 * Loads calibrations into a runtime in every form it takes: separate transmitter and receiver
 * files, one bundle, or a single path whose kind is worked out. The fixture writes a glove's
 * parameter files, and each test changes or removes some, loads them and compares the messages. It
 * then feeds samples of a simulated wearer to see which channels really track, so a loader that
 * reports success without a usable model is caught. A last test checks, without a runtime, which
 * files a path selects.
 */
#include <fmt/core.h>
#include <gmock/gmock.h>

#include "magsensor/field/calibration_files.h"
#include "magsensor/runtime/calibration_selection.h"
#include "worn_glove.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using vx_test::write_text;

// Puts the magic in front of the text in clear; only what follows is run through the key stream.
std::string enciphered(const std::string& text) { return std::string(kMpb1Magic) + apply_mpb1_key_stream(text); }

class Loading : public testing::Test {
 protected:
  // The middle finger loses its IMU calibration before the files are written, so the messages must
  // show both "IMU" and "mag-only" channels. The first path is the transmitter's, and channel n
  // has path 1 + n.
  Loading() {
    params.receivers[vx::kMiddle].imu_calibrated = false;
    paths = vx_sim::write_param_files(params, directory / "glove");
    runtime.setMlpModelDirectory(directory.path());
  }

  std::string whole_model(int channel) const {
    return vx_sim::channel_text(params.transmitter, params.receivers[channel]);
  }

  fs::path write_bundle(const std::string& name, std::initializer_list<int> channels) const {
    std::string text;
    for (const int channel : channels)
      text += fmt::format("CHANNEL {}\n{}END_CHANNEL\n", channel, whole_model(channel));
    write_text(directory / name, enciphered(text));
    return directory / name;
  }

  /// The channels that are within a millimetre of a resting hand's after a moment; "silent" when no frame comes.
  std::string tracked_channels() {
    // A new wearer starts at rest, and the hand stays so. Twenty samples are enough, as the search
    // begins at the tenth and finds one coil a frame, the sixth at the fifteenth.
    vx_sim::Wearer wearer({.params = params});
    std::vector<RuntimeFrame> frames;
    for (int i = 0; i < 20; ++i) runtime.processBytes(vx_sim::sample_frame(wearer.step()), frames);
    if (frames.empty()) return "silent";
    std::string digits;
    for (int channel = 0; channel < vx::kChannelCount; ++channel) {
      const ChannelPose& pose = frames.back().channels[channel];
      // The hand does not move, so the truth of the first sample holds for the last frame too.
      if (pose.valid && (pose.position - wearer.truth(0).coils_mm[channel].position).norm() < 1.0)
        digits += std::to_string(channel);
    }
    // Tells whether the runtime was started afresh: 20 after a new load, 40 when two calls fed the
    // same one.
    last_frame_number = frames.back().seq;
    return digits;
  }

  bool load_decoupled() { return runtime.initializeDecoupled(paths, vx::Hand::kRight, info, errors); }

  vx_test::TempDir directory;
  vx_sim::GloveParams params = vx_sim::default_params();
  std::vector<fs::path> paths;
  Runtime runtime;
  // The loaders add to these lists without emptying them, so a test that loads repeatedly has to
  // clear them or expect the sum.
  Runtime::Lines info, errors;
  uint32_t last_frame_number = 0;
};

TEST_F(Loading, DecoupledFilesLoadWhatTheyCanAndTellTheRest) {
  EXPECT_EQ(tracked_channels(), "silent");
  paths[1 + vx::kIndex].clear();
  paths[1 + vx::kRing] = directory / "missing.param";
  paths[1 + vx::kLittle].clear();
  // An eighth path, beyond the six receivers. It loads nothing but is counted in "from 8 param
  // files", as are the two empty paths, which are passed over without an error.
  paths.push_back(paths[1]);
  ASSERT_TRUE(load_decoupled());
  EXPECT_THAT(info,
              ElementsAre("TX gold: " + paths[0].string(), "Ch0(thumb) loaded [decoupled] IMU mapped_calib_ch=0",
                          "Ch2(middle) loaded [decoupled] mag-only mapped_calib_ch=2",
                          "Ch5(wrist) loaded [decoupled] IMU mapped_calib_ch=5", "Init 3 fingers from 8 param files"));
  EXPECT_THAT(errors, ElementsAre("Ch3 load fail: Cannot open calibration file: " + paths[1 + vx::kRing].string()));
  EXPECT_EQ(tracked_channels(), "025");
}

TEST_F(Loading, TakesTheFilesAsTheyWereReadAndNeverGoesBackToTheirPaths) {
  std::vector<CalibrationFile> files;
  for (const fs::path& path : paths) files.push_back(read_calibration_file(path));
  // After this, going back to the disk would fail for five receivers and find a different
  // calibration for the index finger.
  fs::remove_all(directory / "glove");
  write_text(paths[1 + vx::kIndex], "M_tx,1,0,0,0,1,0,0,0,1\n");  // Whatever the paths lead to now is no matter.
  ASSERT_TRUE(runtime.initializeDecoupled(files, vx::Hand::kRight, info, errors));
  EXPECT_EQ(info.front(), "TX gold: " + paths[0].string());
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_EQ(tracked_channels(), "012345");
}

TEST_F(Loading, LoadingAgainStartsAfreshUnlessThereIsNothingToLoad) {
  ASSERT_TRUE(load_decoupled());
  EXPECT_EQ(tracked_channels(), "012345");
  // A transmitter alone is refused before anything is torn down, so the old channels track on and
  // their frame numbers continue to 40.
  EXPECT_FALSE(runtime.initializeDecoupled({paths[0]}, vx::Hand::kRight, info, errors));
  EXPECT_THAT(errors, ElementsAre("No finger paths provided."));
  EXPECT_EQ(tracked_channels(), "012345");
  EXPECT_EQ(last_frame_number, 40U);

  // Only the transmitter and the thumb remain. The successful load drops the other five channels
  // and counts frames from the beginning.
  paths.resize(2);
  ASSERT_TRUE(load_decoupled());
  EXPECT_EQ(tracked_channels(), "0");
  EXPECT_EQ(last_frame_number, 20U);
}

TEST_F(Loading, EveryLoaderRefusesAModelThatCannotTrack) {
  const std::string good = whole_model(vx::kThumb);
  std::string wrong_key = enciphered(good);
  // The magic stays, so the file still passes for an enciphered one, but every later byte is out
  // of step with the key stream and deciphers to nonsense.
  wrong_key.erase(kMpb1Magic.size(), 1);
  // Each row names the key the error must begin with. The appended M_tx counts instead of the good
  // one before it; its third row is the sum of the first two, so it cannot be inverted. The last
  // row hides a nan among sixteen numbers.
  const std::pair<std::string, std::string> cases[] = {
      {"", "M_tx"},
      {wrong_key, "M_tx"},
      {good + "M_tx,1,0,0,0,1,0,1,1,0\n", "M_tx"},
      {good + "K_rx,1,0,0,0", "K_rx"},
      {good + "T_pos_rigid,1,0,0,0,0,1,0,0,0,0,1,0,nan,0,0,1\n", "T_pos_rigid"},
  };
  // The number in the name is what lets the single-path loader take this file for channel 0.
  const fs::path file = directory / "calib_parameters_0.csv";
  const fs::path bare_receiver = directory / "rx.param";
  // Not empty, but without any of the model's keys, so in the decoupled load the model has to come
  // from the other file.
  write_text(bare_receiver, "imu_rate_hz,120\n");
  for (const auto& [content, key] : cases) {
    write_text(file, content);
    errors.clear();
    EXPECT_FALSE(runtime.initializeDecoupled({file, bare_receiver}, vx::Hand::kRight, info, errors));
    EXPECT_FALSE(runtime.initializeJointBundle(file, vx::Hand::kRight, info, errors));
    EXPECT_FALSE(runtime.initialize(file, vx::Hand::kRight, &info, &errors));
    // The messages of all three loaders in the order of the calls: two, then one, then two.
    EXPECT_THAT(errors, ElementsAre(StartsWith("Ch0 load fail: " + key), "No fingers loaded.",
                                    "No channels loaded from joint bundle.",
                                    StartsWith("Channel 0 init failed: " + key), "No channels initialized."));
    EXPECT_EQ(tracked_channels(), "silent");
  }
}

// Both bad receiver files, the empty one and the undecipherable one, must be reported as holding
// no calibration, while the other four channels load.
TEST_F(Loading, ASoundTransmitterFileDoesNotCoverForAnUnreadableReceiverFile) {
  std::string wrong_key = enciphered(vx_sim::receiver_text(params.receivers[vx::kRing]));
  wrong_key.erase(kMpb1Magic.size(), 1);
  write_text(paths[1 + vx::kIndex], "");
  write_text(paths[1 + vx::kRing], wrong_key);
  ASSERT_TRUE(load_decoupled());
  EXPECT_THAT(errors, ElementsAre("Ch1 load fail: No calibration in file: " + paths[1 + vx::kIndex].string(),
                                  "Ch3 load fail: No calibration in file: " + paths[1 + vx::kRing].string()));
  EXPECT_EQ(info.back(), "Init 4 fingers from 7 param files");
  EXPECT_EQ(tracked_channels(), "0245");
}

TEST_F(Loading, ABundleLoadsTheChannelsItHas) {
  const fs::path bundle = write_bundle("bundle.param", {1, 2});
  ASSERT_TRUE(runtime.initializeJointBundle(bundle, vx::Hand::kRight, info, errors));
  EXPECT_THAT(info, ElementsAre("Ch1(index) loaded [joint-bundle] IMU mapped_calib_ch=1",
                                "Ch2(middle) loaded [joint-bundle] mag-only mapped_calib_ch=2",
                                "Init 2 channels from joint bundle " + bundle.string()));
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_EQ(tracked_channels(), "12");
}

TEST_F(Loading, ASinglePathLoadsEachKindOfSelection) {
  write_text(directory / "whole/calib_parameters_2.csv", whole_model(vx::kMiddle));
  ASSERT_TRUE(runtime.initialize(directory / "whole", vx::Hand::kRight, &info, &errors));
  EXPECT_THAT(info, ElementsAre("Channel 2 (middle) initialized (mag-only) [joint-csv] mapped_calib_ch=2",
                                "Velmora runtime initialized with 1 channels (hand=right)",
                                "Mag-interference position prediction is unavailable until MLP is loaded."));
  EXPECT_THAT(errors, ElementsAre(StartsWith("MLP predictor disabled: ")));
  EXPECT_EQ(tracked_channels(), "2");

  // The selection goes by file names, so the transmitter file needs a name it recognises; the
  // receivers are then found next to it.
  fs::rename(paths[0], directory / "glove/TX_Gold.csv");
  info.clear();
  ASSERT_TRUE(runtime.initialize(directory / "glove/TX_Gold.csv", vx::Hand::kRight, &info));
  EXPECT_EQ(info.at(1), "Channel 1 (index) initialized with IMU fusion [decoupled] mapped_calib_ch=1");
  EXPECT_EQ(tracked_channels(), "012345");

  // Also checks that both message lists may be left out and that the file name may be in capitals.
  ASSERT_TRUE(runtime.initialize(write_bundle("RUNTIME.PARAM", {0, 5}), vx::Hand::kRight));
  EXPECT_EQ(tracked_channels(), "05");

  // A header that the loader would not find selects nothing.
  write_text(directory / "signed.param", enciphered("CHANNEL +1\n" + whole_model(1) + "END_CHANNEL\nCHANNEL 2\n" +
                                                    whole_model(2) + "END_CHANNEL\n"));
  errors.clear();
  ASSERT_TRUE(runtime.initialize(directory / "signed.param", vx::Hand::kRight, nullptr, &errors));
  EXPECT_THAT(errors, Not(Contains(StartsWith("Channel "))));
  EXPECT_EQ(tracked_channels(), "2");

  errors.clear();
  // Unlike a decoupled load without receivers, a selection that finds nothing leaves the runtime
  // without the channels it had.
  EXPECT_FALSE(runtime.initialize(directory / "nowhere", vx::Hand::kRight, nullptr, &errors));
  EXPECT_THAT(errors, ElementsAre("Calibration selection is invalid or empty."));
  EXPECT_EQ(tracked_channels(), "silent");
}

TEST(CalibrationSelection, FollowsTheNames) {
  const vx_test::TempDir root;
  // Empty files will do, since for these only the names count. "sub_2.csv" is a directory and must
  // not be taken for a calibration.
  for (const char* name : {"a/calib_parameters_0.csv", "a/Finger_4.CSV", "a/rx_1.txt", "a/rx_7.csv", "a/gold_3.csv",
                           "a/tx_gold.csv", "a/other.csv", "a/sub_2.csv/x", "b/rx_1.csv", "b/unified_gold.csv"})
    write_text(root / name, "");
  write_text(root / "plain.param", "CHANNEL 1\n");
  // Only 0 and 5 are accepted. A carriage return at the end is tolerated, but a sign, a second
  // space, a leading zero, a trailing space or a number out of range is not.
  write_text(root / "odd.param", enciphered("CHANNEL 0\r\nCHANNEL +1\nCHANNEL  2\nCHANNEL 03\nCHANNEL 4 \nCHANNEL 5\n"
                                            "CHANNEL 9\nCHANNEL -1\nCHANNEL x\n"));

  // In "a" the whole calibrations win, and channel 1 is not added from the separate files.
  // Choosing the transmitter there does pair it with "rx_1.txt", though that receiver chosen by
  // itself selects nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"a", "0 joint-csv;3 joint-csv;4 joint-csv;"},
      {"a/Finger_4.CSV", "4 joint-csv;"},
      {"a/gold_3.csv", "3 joint-csv;"},
      {"a/tx_gold.csv", "1 decoupled<tx_gold.csv;"},
      {"a/other.csv", ""},
      {"a/rx_1.txt", ""},
      {"b", "1 decoupled<unified_gold.csv;"},
      {"b/rx_1.csv", "1 decoupled<unified_gold.csv;"},
      {"plain.param", ""},
      {"odd.param", "0 joint-bundle;5 joint-bundle;"},
  };
  for (const auto& [path, expected] : cases) {
    const CalibrationSelection selection = select_calibration(root / path);
    std::string found;
    for (int channel = 0; channel < vx::kChannelCount; ++channel) {
      // Gives for instance "1 decoupled<tx_gold.csv;"; the part from "<" on appears only when
      // there is a separate transmitter file.
      if (const auto& source = selection[channel])
        found += fmt::format("{} {}{}{};", channel, kind_name(source->kind),
                             source->transmitter.path.empty() ? "" : "<", source->transmitter.path.filename().string());
    }
    EXPECT_EQ(found, expected) << path;
  }
}

}  // namespace
}  // namespace velmora_magsensor
