// The sample stream through the whole runtime. Few random frames would pass their CRC and fewer would be tracked, so
// the input is a script that damages a simulated wearer's samples: a byte that says how, then that step's operands.
//
// Reading the parameter files and loading the prediction's models take far longer than a script, so both are done once
// for each hand and channel. What the runtime makes anew whenever it loads channels, its pipeline, is made anew for
// each input. The restart check runs every input through a new runtime as well, and fails when the two disagree.
#include "fuzz/fuzz.h"
#include "magsensor/orientation/mlp_predictor.h"
#include "magsensor/runtime/channel_source.h"
#include "magsensor/runtime/pipeline.h"
#include "magsensor/runtime/runtime.h"
#include "protocol/glove_frame.h"
#include "sim/param_files.h"
#include "sim/wearer.h"
#include "support/prediction.h"

namespace {

using namespace velmora_magsensor;
using vx_test::take;
using vx_test::take_byte;

/// What the first byte of the input chooses.
struct Setup {
  explicit Setup(uint8_t byte)
      : hand((byte & 1) != 0 ? vx::Hand::kLeft : vx::Hand::kRight),
        level((byte & 2) != 0 ? GuardLevel::kStrict : GuardLevel::kStandard),
        reads_per_batch(1 + byte / 4 % 3),
        channel(byte / 16 % vx::kChannelCount) {}  // Channels hardly affect one another: one alone is six times faster.

  vx::Hand hand;
  GuardLevel level;
  size_t reads_per_batch;
  int channel;
};

const std::vector<std::filesystem::path>& param_files() {
  static const auto files = vx_sim::write_param_files(vx_sim::default_params(), vx_test::scratch().path());
  return files;
}

const std::filesystem::path& model_directory() {
  // In the build tree: no inference library is taken from below the system's temporary directory.
  static const vx_test::TempDir directory(VX_TEST_PRIVATE_TMP_DIR);
  static const auto models = vx_test::install_prediction(directory.path());
  return models;
}

vx::Bytes next_read(vx::ByteView& script, vx_sim::Wearer& wearer, int channel) {
  constexpr std::array kFormats = {vx::kFullSample, vx::kFullSample, vx::kStandardSample, vx::kCompactSample};
  const uint8_t step = take_byte(script);
  const vx::SampleFormat format = kFormats[step % kFormats.size()];
  vx::Bytes payload = vx_sim::sample_payload(wearer.step(), format);
  switch (step / 4 % 8) {
    case 1: {
      const vx::ByteView raw = take(script, take_byte(script));
      return {raw.begin(), raw.end()};
    }
    case 2: {
      const size_t offset = take_byte(script) % payload.size();
      std::ranges::copy(take(script, std::min<size_t>(take_byte(script), payload.size() - offset)), &payload[offset]);
      break;
    }
    case 3:
      wearer.disturb(channel, take_byte(script) / 128.0);
      break;
    case 4:
      wearer.lose_signal(channel);
      break;
    case 5:
      wearer.restore(channel);
      break;
    case 6:
      payload.resize(take_byte(script) * 3);
      break;
    default:
      break;
  }
  return vx::build_glove_frame(vx::kGloveSync, format.command, payload);
}

/// Plays the script to `feed`, which turns bytes into frames.
template <typename Feed>
std::vector<RuntimeFrame> play(vx::ByteView script, const Setup& setup, Feed feed) {
  vx_sim::Wearer wearer({.hand = vx_sim::default_hand(setup.hand), .motion = vx_sim::flexing_fingers()});
  std::vector<RuntimeFrame> frames;
  while (!script.empty()) {
    vx::Bytes batch;
    for (size_t read = 0; read < setup.reads_per_batch; ++read)
      vx::append(batch, next_read(script, wearer, setup.channel));
    feed(batch, frames);
  }
  return frames;
}

/// What a load reads: the prediction's models for each hand, and each channel's calibration.
class LoadedParts {
 public:
  MlpPredictor& predictor(vx::Hand hand) {
    auto& predictor = predictors_[hand == vx::Hand::kLeft ? 0 : 1];
    if (!predictor) {
      predictor.emplace();
      static_cast<void>(predictor->init(model_directory(), hand));  // Without the inference library, no prediction.
    }
    return *predictor;
  }

  const ChannelModelParams& model(int channel) {
    if (!models_[channel]) {
      const auto& files = param_files();
      models_[channel] = load_model(
          {SelectionKind::kDecoupled, read_calibration_file(files[1 + channel]), read_calibration_file(files[0])},
          channel);
    }
    return *models_[channel];
  }

 private:
  std::array<std::optional<MlpPredictor>, 2> predictors_;
  vx::PerChannel<std::optional<ChannelModelParams>> models_;
};

/// As a runtime that has just loaded the channel runs the script, without loading it again.
std::vector<RuntimeFrame> play_restarted(vx::ByteView script, const Setup& setup) {
  static LoadedParts loaded;
  MlpPredictor& predictor = loaded.predictor(setup.hand);
  predictor.resetPrediction();  // As every load does.
  StatusLog log;
  Pipeline pipeline(setup.hand, predictor, log);
  pipeline.registerChannel(setup.channel, loaded.model(setup.channel), GuardLevel::kStrict);  // A new runtime's level.
  pipeline.setGuardLevel(setup.level);
  return play(script, setup,
              [&](vx::ByteView bytes, std::vector<RuntimeFrame>& frames) { pipeline.processBytes(bytes, frames); });
}

std::vector<RuntimeFrame> play_new(vx::ByteView script, const Setup& setup) {
  std::vector<std::filesystem::path> chosen(param_files().size());
  chosen[0] = param_files()[0];
  chosen[1 + setup.channel] = param_files()[1 + setup.channel];

  Runtime runtime;
  Runtime::Lines notes;
  runtime.setMlpModelDirectory(model_directory());
  vx_test::require(runtime.initializeDecoupled(chosen, setup.hand, notes, notes));
  runtime.setGuardLevel(setup.level);
  return play(script, setup,
              [&](vx::ByteView bytes, std::vector<RuntimeFrame>& frames) { runtime.processBytes(bytes, frames); });
}

}  // namespace

void fuzz(vx::ByteView input) {
  const Setup setup(take_byte(input));
  const std::vector<RuntimeFrame> frames = play_restarted(input, setup);
  vx_test::require_finite_poses(frames);
  if (vx_test::kCheckRestart)
    vx_test::require(vx_test::frame_bits(frames) == vx_test::frame_bits(play_new(input, setup)));
}
