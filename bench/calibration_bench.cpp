// The time that a wearer waits for the calibration: the whole solve, and each of its stages.
#include <benchmark/benchmark.h>

#include <chrono>

#include "calib/data/hand_seed.h"
#include "calib/staged_calib.h"
#include "calib/support/simulated_gestures.h"

namespace {

using enum vx_calib::CalibGesture;
using vx_calib::StagedCalibStatus;

/// Reports how long the stage took, and fails the benchmark if the stage does.
template <typename Feed>
void time_stage(benchmark::State& state, const char* counter, Feed feed) {
  const auto start = std::chrono::steady_clock::now();
  if (feed() != StagedCalibStatus::kOk) state.SkipWithError(counter);
  state.counters[counter].value += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters[counter].flags = benchmark::Counter::kAvgIterations;
}

void solve(benchmark::State& state, vx::Hand side, double size) {
  const vx_test::SimulatedGestures gestures(vx_sim::other_hand(side, size));
  const vx_calib::GesturePaths& paths = gestures.paths();
  for (auto _ : state) {
    const auto engine = vx_calib::staged_calib_create(side, vx_calib::embedded_hand_seed_toml(side),
                                                      vx_calib::staged_calib_fnim_json());
    time_stage(state, "base_s", [&] { return engine->feed_stage12(paths[kOpenStatic], paths[kFistStatic]); });
    time_stage(state, "coil_rot_s", [&] { return engine->feed_coil_rot(paths[kRepeatedFist]); });
    time_stage(state, "fingers_s", [&] { return engine->feed_stage3(paths[kRepeatedFist]); });
    time_stage(state, "thumb_s", [&] { return engine->feed_stage4(paths[kThumbMotion]); });
    time_stage(state, "pinch_s", [&] {
      return engine->feed_stage5(
          {paths[kPinchThumbIndex], paths[kPinchThumbMiddle], paths[kPinchThumbRing], paths[kPinchThumbPinky]});
    });
    // The joint refinements and the judgement of the hands.
    time_stage(state, "finalize_s", [&] { return engine->finalize(); });
  }
}

BENCHMARK_CAPTURE(solve, small_left_hand, vx::Hand::kLeft, 0.9)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(solve, large_right_hand, vx::Hand::kRight, 1.1)->Unit(benchmark::kSecond);

}  // namespace
