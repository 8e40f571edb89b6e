// The sample stream through the whole runtime. Few random frames would pass their CRC and fewer would be tracked, so
// the input is a script that damages a simulated wearer's samples: a byte that says how, then that step's operands.
#include "fuzz/fuzz.h"
#include "magsensor/runtime/runtime.h"
#include "protocol/glove_frame.h"
#include "sim/param_files.h"
#include "sim/wearer.h"
#include "support/prediction.h"

namespace {

using vx_test::take;
using vx_test::take_byte;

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

}  // namespace

void fuzz(vx::ByteView input) {
  using namespace velmora_magsensor;
  static const auto files = vx_sim::write_param_files(vx_sim::default_params(), vx_test::scratch().path());
  static const auto models = vx_test::install_prediction(vx_test::scratch().path());
  const uint8_t setup = take_byte(input);
  const vx::Hand hand = (setup & 1) != 0 ? vx::Hand::kLeft : vx::Hand::kRight;
  const size_t reads_per_batch = 1 + setup / 4 % 3;

  // Channels hardly affect one another, and one alone is fuzzed six times as fast.
  const int channel = setup / 16 % vx::kChannelCount;
  std::vector<std::filesystem::path> chosen(files.size());
  chosen[0] = files[0];
  chosen[1 + channel] = files[1 + channel];

  Runtime runtime;
  Runtime::Lines notes;
  runtime.setMlpModelDirectory(models);
  vx_test::require(runtime.initializeDecoupled(chosen, hand, notes, notes));
  runtime.setGuardLevel((setup & 2) != 0 ? GuardLevel::kStrict : GuardLevel::kStandard);

  vx_sim::Wearer wearer({.hand = vx_sim::default_hand(hand), .motion = vx_sim::flexing_fingers()});
  std::vector<RuntimeFrame> frames;
  while (!input.empty()) {
    vx::Bytes batch;
    for (size_t read = 0; read < reads_per_batch; ++read) vx::append(batch, next_read(input, wearer, channel));
    runtime.processBytes(batch, frames);
  }
  vx_test::require_finite_poses(frames);
}
