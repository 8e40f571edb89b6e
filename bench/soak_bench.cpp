// An hour of a moving hand through the runtime and the hand tracker, on a virtual clock. In every minute a finger is
// disturbed for five seconds. It fails if memory grows, a number is not finite, or the error at the end is the greater.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "ik/model/hand_calibration.h"
#include "link/reader.h"
#include "sdk/hand_tracking.h"
#include "sim/param_files.h"
#include "sim/wearer.h"
#include "support/files.h"
#include "support/fingertips.h"
#include "support/manual_clock.h"
#include "support/prediction.h"

namespace {

constexpr vx::Hand kSide = vx::Hand::kRight;

class Soak {
 public:
  Soak() {
    runtime_.setMlpModelDirectory(vx_test::install_prediction(directory_.path()));
    velmora_magsensor::Runtime::Lines notes;
    const auto files = vx_sim::write_param_files(wearer_.params(), directory_.path());
    if (!runtime_.initializeDecoupled(files, kSide, notes, notes)) throw std::runtime_error("no channels");
    runtime_.setGuardLevel(velmora_magsensor::GuardLevel::kStandard);
  }

  /// Returns the fingertips' error, RMS in millimetres, over the minute's undisturbed second half.
  double run_minute(int disturbed_finger) {
    run(5);
    wearer_.disturb(disturbed_finger);
    run(5);
    wearer_.restore(disturbed_finger);
    run(20);
    return run(30);
  }

  int non_finite_frames() const { return non_finite_frames_; }

 private:
  double run(int seconds) {
    const int samples = seconds * vx_sim::kSampleRateHz;
    vx_test::FingertipError error;
    for (int count = 0; count < samples; ++count) {
      const vx_sim::Sample sample = wearer_.step();
      const vx_sdk_hand_frame& hand = track(sample);
      const bool finite = Eigen::Matrix<float, 3, VX_SDK_LINK_COUNT>(hand.position[0]).allFinite() &&
                          Eigen::Matrix<float, 4, VX_SDK_LINK_COUNT>(hand.orientation[0]).allFinite();
      non_finite_frames_ += finite ? 0 : 1;
      error.add(hand, wearer_.truth(sample.sequence));
    }
    return error.rms_mm();
  }

  const vx_sdk_hand_frame& track(const vx_sim::Sample& sample) {
    clock_.advance(std::chrono::nanoseconds(std::chrono::seconds(1)) / vx_sim::kSampleRateHz);
    frames_.clear();
    runtime_.processBytes(vx_sim::sample_frame(sample), frames_);
    return tracking_.track(vx::to_bridge_frame(frames_.at(0), clock_.now_ns()));
  }

  vx_test::TempDir directory_;
  vx_test::ManualClock clock_;
  vx_sim::Wearer wearer_{{.hand = vx_sim::default_hand(kSide), .motion = vx_sim::turning(vx_sim::flexing_fingers())}};
  velmora_magsensor::Runtime runtime_;
  std::vector<velmora_magsensor::RuntimeFrame> frames_;
  vx::HandTracking tracking_{kSide, *vx_ik::AxisMap::from_json(vx_ik::embedded_fnim_json()),
                             vx_ik::ik_tracker_create(vx_ik::default_hand_calibration_toml(kSide), kSide, clock_)};
  int non_finite_frames_ = 0;
};

double heap_kb() {
  const auto heap = mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd) / 1024;
}

void soak(benchmark::State& state) {
  constexpr int kRounds = 12;               // Of five minutes, one for each finger.
  constexpr double kHeapToleranceKb = 64;   // The newest log lines differ in length.
  constexpr double kErrorTolerance = 1.05;  // The noise is never the same twice.

  Soak soak;
  const auto run_round = [&] {
    double sum_mm = 0;
    for (int finger = 0; finger < vx::kFingerCount; ++finger) sum_mm += soak.run_minute(finger);
    return sum_mm / vx::kFingerCount;
  };
  for ([[maybe_unused]] auto _ : state) {
    const double first_mm = run_round();
    const double first_heap_kb = heap_kb();
    double last_mm = first_mm;
    for (int round = 1; round < kRounds; ++round) last_mm = run_round();
    const double growth_kb = heap_kb() - first_heap_kb;

    state.counters = {{"first_rms_mm", first_mm}, {"last_rms_mm", last_mm}, {"heap_growth_kb", growth_kb}};
    if (soak.non_finite_frames() > 0) state.SkipWithError("a pose was not finite");
    if (growth_kb > kHeapToleranceKb) state.SkipWithError("memory grew");
    if (!(last_mm <= first_mm * kErrorTolerance)) state.SkipWithError("the error grew");
  }
}
BENCHMARK(soak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
