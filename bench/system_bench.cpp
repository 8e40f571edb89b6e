// The built library as a host meets it: through the C interface, on a simulated glove in real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "base/clock.h"
#include "geometry/rotation.h"
#include "support/host.h"

namespace {

using vx_test::Host;

/// From the write of a sample's last byte to the return of the poll that solved it. The host naps between polls,
/// and the naps count. One that spins instead can keep the reader off their common core for a time slice, some 3 ms.
void byte_to_pose(benchmark::State& state) {
  constexpr std::chrono::microseconds kNap(50);
  constexpr size_t kFrames = 20 * vx_sim::kSampleRateHz;
  Host host({.motion = vx_sim::turning(vx_sim::flexing_fingers())});
  if (!host.open()) return state.SkipWithError("the glove did not start");
  host.watch(1.0);

  std::vector<double> latencies_us;
  for ([[maybe_unused]] auto _ : state) {
    vx_sdk_hand_frame frame;
    while (latencies_us.size() < kFrames && vx_sdk_poll(host.glove(), &frame) == VX_SDK_OK) {
      if (frame.status != VX_SDK_FRAME_NEW) {
        std::this_thread::sleep_for(kNap);
        continue;
      }
      const uint64_t now_ns = vx::monotonic_clock().now_ns();
      const uint64_t sent_ns = host.pty.sent_at_ns(host.sequence(frame.device_seq)).value();
      latencies_us.push_back(static_cast<double>(now_ns - sent_ns) / 1e3);
    }
  }
  std::ranges::sort(latencies_us);
  state.counters["median_us"] = latencies_us.at(kFrames / 2);
  state.counters["p99_us"] = latencies_us.at(kFrames * 99 / 100);
}
BENCHMARK(byte_to_pose)->Iterations(1)->Unit(benchmark::kSecond);

/// All six coils, while the fingers flex and the whole hand turns.
void coils(benchmark::State& state) {
  constexpr int kFrames = 6 * vx_sim::kSampleRateHz;
  Host host({.motion = vx_sim::turning(vx_sim::flexing_fingers())});
  if (!host.open()) return state.SkipWithError("the glove did not start");
  host.watch(1.0);

  double sum_mm2 = 0;
  double sum_deg2 = 0;
  for ([[maybe_unused]] auto _ : state) {
    for (int count = 0; count < kFrames; ++count) {
      const vx_sdk_coil_frame frame = host.next_coil_frame();
      const vx_sim::Truth truth = host.truth(frame.device_seq);
      for (int channel = 0; channel < VX_SDK_CHANNEL_COUNT; ++channel) {
        const vx_sdk_coil_block& coil = frame.coils[channel];
        sum_mm2 += (Eigen::Vector3f(coil.position_mm).cast<double>() - truth.coils_mm[channel].position).squaredNorm();
        sum_deg2 +=
            std::pow(vx::quat_angle_deg(vx::quat_from_wxyz(coil.orientation), truth.coils_mm[channel].orientation), 2);
      }
    }
  }
  state.counters["rms_mm"] = std::sqrt(sum_mm2 / (kFrames * VX_SDK_CHANNEL_COUNT));
  state.counters["rms_deg"] = std::sqrt(sum_deg2 / (kFrames * VX_SDK_CHANNEL_COUNT));
}
BENCHMARK(coils)->Iterations(1)->Unit(benchmark::kSecond);

/// Fingertips of a wearer whom the default calibration fits.
void fingertips(benchmark::State& state, vx::Hand side) {
  Host host({.hand = vx_sim::default_hand(side), .motion = vx_sim::turning(vx_sim::flexing_fingers())});
  if (!host.open()) return state.SkipWithError("the glove did not start");
  host.watch(1.0);
  for ([[maybe_unused]] auto _ : state) state.counters["rms_mm"] = host.fingertip_error_mm(6.0);
}
BENCHMARK_CAPTURE(fingertips, left, vx::Hand::kLeft)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(fingertips, right, vx::Hand::kRight)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
