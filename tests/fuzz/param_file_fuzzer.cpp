// Parameter files through the three loaders, and then a few samples through whatever loaded. The first byte chooses
// the loader and whether the files are enciphered; a zero byte parts the transmitter's text from the receiver's.
//
// The samples are always the same, so they are made once. The runtime is new for each input: one that has been loaded
// stays so through a load that fails, as the loaders promise. The restart check runs every input a second time, on
// samples made anew and files in a directory of its own, and fails when the two disagree.
#include "base/text.h"
#include "fuzz/fuzz.h"
#include "magsensor/field/calibration_files.h"
#include "magsensor/runtime/runtime.h"
#include "sim/wearer.h"

namespace {

using namespace velmora_magsensor;

constexpr int kSampleCount = 14;

std::vector<vx::Bytes> make_samples() {
  vx_sim::Wearer wearer(vx::Hand::kRight);
  std::vector<vx::Bytes> samples;
  for (int sample = 0; sample < kSampleCount; ++sample) samples.push_back(vx_sim::sample_frame(wearer.step()));
  return samples;
}

/// The notes name the files, which lie in a different directory for the check.
std::string without(std::string_view directory, std::string text) {
  for (size_t at = 0; (at = text.find(directory, at)) != std::string::npos;)
    text.replace(at, directory.size(), "<dir>");
  return text;
}

struct Outcome {
  bool loaded = false;
  Runtime::Lines notes;
  std::vector<RuntimeFrame> frames;
};

Outcome load_and_track(vx::ByteView input, const std::filesystem::path& directory,
                       const std::vector<vx::Bytes>& samples) {
  const uint8_t setup = vx_test::take_byte(input);
  const auto file = [&](const char* name, std::string_view text) {
    const auto path = directory / name;
    vx_test::write_text(path,
                        (setup & 1) != 0 ? std::string(kMpb1Magic) + apply_mpb1_key_stream(text) : std::string(text));
    return path;
  };
  const std::string_view whole = vx::text_of(input);
  const auto halves = vx::split(whole, '\0');

  Outcome outcome;
  Runtime runtime;
  runtime.setMlpModelDirectory(directory);
  switch (setup / 2 % 3) {
    case 0:
      outcome.loaded = runtime.initializeDecoupled({file("tx.param", halves.front()), file("rx.param", halves.back())},
                                                   vx::Hand::kRight, outcome.notes, outcome.notes);
      break;
    case 1:
      outcome.loaded =
          runtime.initializeJointBundle(file("bundle.param", whole), vx::Hand::kRight, outcome.notes, outcome.notes);
      break;
    default:
      outcome.loaded =
          runtime.initialize(file("calib_parameters_0.csv", whole), vx::Hand::kRight, &outcome.notes, &outcome.notes);
  }
  for (const vx::Bytes& sample : samples) runtime.processBytes(sample, outcome.frames);
  for (std::string& note : outcome.notes) note = without(directory.string(), note);
  return outcome;
}

}  // namespace

void fuzz(vx::ByteView input) {
  static const std::vector<vx::Bytes> samples = make_samples();
  const Outcome outcome = load_and_track(input, vx_test::scratch().path(), samples);
  vx_test::require_finite_poses(outcome.frames);
  if (vx_test::kCheckRestart) {
    const vx_test::TempDir alone;
    const Outcome again = load_and_track(input, alone.path(), make_samples());
    vx_test::require(again.loaded == outcome.loaded && again.notes == outcome.notes &&
                     vx_test::frame_bits(again.frames) == vx_test::frame_bits(outcome.frames));
  }
}
