// Parameter files through the three loaders, and then a few samples through whatever loaded. The first byte chooses
// the loader and whether the files are enciphered; a zero byte parts the transmitter's text from the receiver's.
#include "base/text.h"
#include "fuzz/fuzz.h"
#include "magsensor/field/calibration_files.h"
#include "magsensor/runtime/runtime.h"
#include "sim/wearer.h"

void fuzz(vx::ByteView input) {
  using namespace velmora_magsensor;
  const uint8_t setup = vx_test::take_byte(input);
  const auto file = [&](const char* name, std::string_view text) {
    const auto path = vx_test::scratch() / name;
    vx_test::write_text(path,
                        (setup & 1) != 0 ? std::string(kMpb1Magic) + apply_mpb1_key_stream(text) : std::string(text));
    return path;
  };
  const std::string_view whole = vx::text_of(input);
  const auto halves = vx::split(whole, '\0');

  Runtime runtime;
  Runtime::Lines notes;
  runtime.setMlpModelDirectory(vx_test::scratch().path());
  switch (setup / 2 % 3) {
    case 0:
      runtime.initializeDecoupled({file("tx.param", halves.front()), file("rx.param", halves.back())}, vx::Hand::kRight,
                                  notes, notes);
      break;
    case 1:
      runtime.initializeJointBundle(file("bundle.param", whole), vx::Hand::kRight, notes, notes);
      break;
    default:
      runtime.initialize(file("calib_parameters_0.csv", whole), vx::Hand::kRight);
  }

  vx_sim::Wearer wearer(vx::Hand::kRight);
  std::vector<RuntimeFrame> frames;
  for (int sample = 0; sample < 14; ++sample) runtime.processBytes(vx_sim::sample_frame(wearer.step()), frames);
  vx_test::require_finite_poses(frames);
}
