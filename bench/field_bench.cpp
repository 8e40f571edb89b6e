// One channel: a tracked update with its estimator, and an acquisition.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "magsensor/field/simulated_channel.h"

namespace {
// A plain counter, exact only while a single thread allocates.
size_t allocation_count = 0;
}

// The linker routes the library's calls of malloc and operator new through these.
extern "C" {
// With the linker's --wrap, a call of malloc goes to __wrap_malloc, and __real_malloc names the
// original. _Znwm is the mangled operator new for a 64-bit size_t. Calls of calloc and realloc are
// not counted.
void* __real_malloc(size_t size);
void* __real__Znwm(size_t size);

void* __wrap_malloc(size_t size) {
  ++allocation_count;
  return __real_malloc(size);
}

void* __wrap__Znwm(size_t size) {
  ++allocation_count;
  return __real__Znwm(size);
}
}

namespace {

using namespace velmora_magsensor;
using vx_test::as_received;

constexpr int kChannel = vx::kIndex;

void tracked_update(benchmark::State& state, const vx_sim::Motion& motion) {
  // All the samples are simulated beforehand, so that the timed loop contains none of the
  // simulator's work.
  constexpr size_t kSamples = 6000;
  vx_sim::Wearer wearer({.motion = motion});
  std::vector<CouplingMatrix> couplings;
  std::vector<ImuSample> rx;
  std::vector<ImuSample> tx;
  for (size_t i = 0; i < kSamples; ++i) {
    const vx_sim::Sample sample = wearer.step();
    couplings.push_back(as_received(sample.receivers[kChannel].coupling));
    rx.push_back(as_received(sample.receivers[kChannel].imu));
    tx.push_back(as_received(sample.tx_imu));
  }

  ChannelTracker tracker = vx_test::make_tracker(wearer.params(), kChannel);
  // Starting at the end makes the first iteration acquire the track before its first update.
  size_t next = kSamples;
  size_t allocations = 0;
  for (auto _ : state) {
    if (next == kSamples) {
      state.PauseTiming();
      // When the samples run out, the track is acquired anew from their beginning, with the clock
      // stopped.
      tracker.reacquire(couplings, rx, tx, vx_sim::kSampleRateHz);
      next = kImuHistoryLength;
      state.ResumeTiming();
    }
    // Taken around the update alone, so the allocations of reacquire stay out. The counter is the
    // total over the run, not a mean per update.
    const size_t before = allocation_count;
    const ChannelSolution& solution = tracker.update(couplings[next], rx[next], tx[next], 0);
    allocations += allocation_count - before;
    ++next;
    if (!solution.track_valid) {
      state.SkipWithError("the track was lost");
      break;
    }
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK_CAPTURE(tracked_update, moving, vx_sim::turning(vx_sim::flexing_fingers()))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(tracked_update, still, vx_sim::hold(vx_sim::relaxed()))->Unit(benchmark::kMicrosecond);

/// Anywhere in the working range, or with `signal` 0 from noise alone.
void acquisition(benchmark::State& state, double signal) {
  const vx_sim::GloveParams glove = vx_sim::default_params();
  // A fixed seed gives each run the same 100 couplings, which the timed loop goes through in turn.
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0, vx_sim::typical_errors().coupling_noise);
  std::vector<CouplingMatrix> couplings;
  for (int i = 0; i < 100; ++i) {
    const auto exact =
        vx_sim::coupling(glove.transmitter, glove.receivers[kChannel], vx_test::random_finger_pose_mm(random));
    couplings.push_back(as_received(signal * exact + vx_sim::Coupling::NullaryExpr([&] { return noise(random); })));
  }

  ChannelTracker tracker = vx_test::make_tracker(glove, kChannel);
  size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vx_test::acquire(tracker, couplings[next++ % couplings.size()]));
}
BENCHMARK_CAPTURE(acquisition, coil, 1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(acquisition, noise, 0.0)->Unit(benchmark::kMillisecond);

}  // namespace
