// The built library as a host meets it: through the C interface, on a simulated glove in real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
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

/// Fingertips of a wearer whom the default calibration fits, all five and each on its own.
void fingertips(benchmark::State& state, vx::Hand side) {
  Host host({.hand = vx_sim::default_hand(side), .motion = vx_sim::turning(vx_sim::flexing_fingers())});
  if (!host.open()) return state.SkipWithError("the glove did not start");
  host.watch(1.0);
  vx::PerFinger<double> sum_m2{};
  int frames = 0;
  for ([[maybe_unused]] auto _ : state) {
    host.watch(6.0, [&](const vx_sdk_hand_frame& frame) {
      const vx_sim::Truth truth = host.truth(frame.device_seq);
      for (int finger = 0; finger < VX_SDK_FINGER_COUNT; ++finger) {
        sum_m2[finger] += (vx_test::fingertip_m(frame, finger) - truth.fingertip_m(finger)).squaredNorm();
      }
      ++frames;
    });
  }
  double all_m2 = 0;
  for (int finger = 0; finger < VX_SDK_FINGER_COUNT; ++finger) {
    all_m2 += sum_m2[finger];
    state.counters[std::string(vx::kFingerNames[finger])] = std::sqrt(sum_m2[finger] / frames) * vx::kMmPerM;
  }
  state.counters["rms_mm"] = std::sqrt(all_m2 / (frames * VX_SDK_FINGER_COUNT)) * vx::kMmPerM;
}
BENCHMARK_CAPTURE(fingertips, left, vx::Hand::kLeft)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(fingertips, right, vx::Hand::kRight)->Iterations(1)->Unit(benchmark::kSecond);

/// Per finger and over all, the RMS of steps whose squares add up to `sum_m2`, in micrometres.
void report_steps_um(benchmark::State& state, const vx::PerFinger<double>& sum_m2, int steps) {
  double all_m2 = 0;
  for (int finger = 0; finger < VX_SDK_FINGER_COUNT; ++finger) {
    all_m2 += sum_m2[finger];
    state.counters[std::string(vx::kFingerNames[finger])] = std::sqrt(sum_m2[finger] / steps) * 1e6;
  }
  state.counters["rms_um"] = std::sqrt(all_m2 / (steps * VX_SDK_FINGER_COUNT)) * 1e6;
}

/// A relaxed hand held still: how far each fingertip moves from one new frame to the next, RMS, in micrometres.
void fingertips_at_rest(benchmark::State& state, vx::Hand side) {
  Host host({.hand = vx_sim::default_hand(side), .motion = vx_sim::hold(vx_sim::relaxed())});
  if (!host.open()) return state.SkipWithError("the glove did not start");
  host.watch(2.0);
  vx::PerFinger<double> sum_m2{};
  std::optional<vx_sdk_hand_frame> before;
  int steps = 0;
  for ([[maybe_unused]] auto _ : state) {
    host.watch(8.0, [&](const vx_sdk_hand_frame& frame) {
      if (frame.status != VX_SDK_FRAME_NEW) return;
      if (before) {
        for (int finger = 0; finger < VX_SDK_FINGER_COUNT; ++finger) {
          sum_m2[finger] += (vx_test::fingertip_m(frame, finger) - vx_test::fingertip_m(*before, finger)).squaredNorm();
        }
        ++steps;
      }
      before = frame;
    });
  }
  report_steps_um(state, sum_m2, steps);
}
BENCHMARK_CAPTURE(fingertips_at_rest, left, vx::Hand::kLeft)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(fingertips_at_rest, right, vx::Hand::kRight)->Iterations(1)->Unit(benchmark::kSecond);

/// A relaxed hand at rest on coils twice as noisy as the simulated glove's: how far each fingertip's error changes from
/// one new frame to the next, RMS, in micrometres. The hand trembles by a tenth of a degree, too fast for the library
/// to hold the poses still, as it does for a hand that does not turn at all.
void rest_jitter(benchmark::State& state, vx::Hand side) {
  vx_sim::SensorErrors errors = vx_sim::typical_errors();
  errors.coupling_noise *= 2;
  Host host({.hand = vx_sim::default_hand(side),
             .errors = errors,
             .motion = vx_sim::turning(vx_sim::hold(vx_sim::relaxed()), 0.1, 0.05)});
  if (!host.open()) return state.SkipWithError("the glove did not start");
  host.watch(2.0);
  vx::PerFinger<double> sum_m2{};
  vx::PerFinger<Eigen::Vector3d> error_before{};
  error_before.fill(Eigen::Vector3d::Zero());
  int steps = -1;
  for ([[maybe_unused]] auto _ : state) {
    host.watch(8.0, [&](const vx_sdk_hand_frame& frame) {
      if (frame.status != VX_SDK_FRAME_NEW) return;
      const vx_sim::Truth truth = host.truth(frame.device_seq);
      for (int finger = 0; finger < VX_SDK_FINGER_COUNT; ++finger) {
        const Eigen::Vector3d error = vx_test::fingertip_m(frame, finger) - truth.fingertip_m(finger);
        if (steps >= 0) sum_m2[finger] += (error - error_before[finger]).squaredNorm();
        error_before[finger] = error;
      }
      ++steps;
    });
  }
  report_steps_um(state, sum_m2, steps);
}
BENCHMARK_CAPTURE(rest_jitter, left, vx::Hand::kLeft)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(rest_jitter, right, vx::Hand::kRight)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
