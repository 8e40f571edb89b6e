// The cost of one sample on the reader thread, from its bytes to a frame of six tracked coils.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "magsensor/runtime/runtime.h"
#include "sim/param_files.h"
#include "sim/wearer.h"

namespace velmora_magsensor {
namespace {

// Times Runtime::processBytes on simulated sample frames in two ways. one_sample prepares its
// reads first and lets the benchmark loop time the calls; blind_yaw_sample clocks each call itself
// and reports the slowest one after a disturbance ends. Both load the parameters, set the guard
// level and feed three seconds of samples before they measure. Afterwards each checks that the
// work it is about took place, and reports an error if not.
constexpr int kWarmUpSamples = 3 * vx_sim::kSampleRateHz;
constexpr int kTimedSamples = 60 * vx_sim::kSampleRateHz;

bool load(Runtime& runtime, const vx_sim::GloveParams& params) {
  // The process id keeps benchmarks that run at the same time out of each other's files.
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("runtime_bench_" + std::to_string(getpid()));
  Runtime::Lines lines;
  runtime.setMlpModelDirectory(directory);
  const bool loaded =
      runtime.initializeDecoupled(vx_sim::write_param_files(params, directory), vx::Hand::kRight, lines, lines);
  std::filesystem::remove_all(directory);
  return loaded;
}

/// All fingers flex while the hand turns.
void one_sample(benchmark::State& state, GuardLevel level, bool disturbed) {
  vx_sim::Wearer wearer(vx::Hand::kRight);
  Runtime runtime;
  if (!load(runtime, wearer.params())) return state.SkipWithError("the parameters did not load");
  runtime.setGuardLevel(level);

  std::vector<RuntimeFrame> frames;
  for (int i = 0; i < kWarmUpSamples; ++i) runtime.processBytes(vx_sim::sample_frame(wearer.step()), frames);
  wearer.perform(vx_sim::turning(vx_sim::flexing_fingers()));
  if (disturbed) wearer.disturb(vx::kIndex);
  std::vector<vx::Bytes> reads(kTimedSamples);
  // Simulated and encoded ahead of the loop, so that this cost stays out of the timing.
  std::ranges::generate(reads, [&] { return vx_sim::sample_frame(wearer.step()); });

  auto read = reads.begin();
  for (auto _ : state) {
    frames.clear();
    runtime.processBytes(*read++, frames);
  }
  // The vector is cleared in each iteration, so this looks at the last sample's frames only.
  if (frames.empty() || !std::ranges::all_of(frames.back().channels, &ChannelPose::valid))
    state.SkipWithError("a coil was not tracked");
}

/// The slowest sample after a disturbance of all fingers in a turning hand: the one in which all five search their yaw.
void blind_yaw_sample(benchmark::State& state) {
  vx_sim::Wearer wearer(vx::Hand::kRight);
  Runtime runtime;
  if (!load(runtime, wearer.params())) return state.SkipWithError("the parameters did not load");
  runtime.setGuardLevel(GuardLevel::kStandard);

  std::vector<RuntimeFrame> frames;
  // Returns the longest single call in seconds, the unit SetIterationTime takes. The wearer's step
  // comes before the clock starts.
  const auto slowest_s = [&](int samples) {
    std::chrono::duration<double> slowest{};
    for (int i = 0; i < samples; ++i) {
      const vx::Bytes read = vx_sim::sample_frame(wearer.step());
      frames.clear();
      const auto start = std::chrono::steady_clock::now();
      runtime.processBytes(read, frames);
      slowest = std::max<std::chrono::duration<double>>(slowest, std::chrono::steady_clock::now() - start);
    }
    return slowest.count();
  };
  slowest_s(kWarmUpSamples);
  wearer.perform(vx_sim::turning(vx_sim::hold(vx_sim::relaxed()), 40, 1.0));
  for (auto _ : state) {
    for (int finger = 0; finger < vx::kFingerCount; ++finger) wearer.disturb(finger);
    // Runs three seconds with all fingers disturbed and drops the result; only the second after
    // the restore is reported.
    slowest_s(kWarmUpSamples);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) wearer.restore(finger);
    state.SetIterationTime(slowest_s(vx_sim::kSampleRateHz));
  }
  const auto searched = [](const std::string& line) { return line.find("TX路径") != std::string::npos; };
  if (std::ranges::none_of(runtime.statusLog(), searched)) state.SkipWithError("no yaw was searched");
}

// The count must not exceed the reads that one_sample prepares, since its iterator advances once
// per iteration with no check for the end.
void configure(benchmark::internal::Benchmark* run) { run->Iterations(kTimedSamples)->Unit(benchmark::kMicrosecond); }

BENCHMARK_CAPTURE(one_sample, standard_guard, GuardLevel::kStandard, false)->Apply(configure);
BENCHMARK_CAPTURE(one_sample, strict_guard, GuardLevel::kStrict, false)->Apply(configure);
BENCHMARK_CAPTURE(one_sample, one_finger_disturbed, GuardLevel::kStandard, true)->Apply(configure);
// With manual time, the disturbed stretch between measurements does not count.
BENCHMARK(blind_yaw_sample)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora_magsensor
