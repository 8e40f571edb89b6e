// How well the calibration fits wearers that it has never seen. Each wearer is drawn afresh from the seed (see
// `vx_sim::drawn_hand`), puts on the glove, follows the eight prompts through the C interface, solves, and moves the
// hand; the table compares the fitted finger lengths with the wearer's and the fingertips, relative to the palm, with
// the default calibration and with the wearer's own.
//
//   calibration_wearers [--seed S] [--count N] [--jobs J] [--direct]
//
// --direct skips the glove and the C interface: the gestures are recorded from the simulator's coil poses and the
// tracker is fed the true coils, which is much faster and good for comparing two versions of the method.
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calib/data/hand_seed.h"
#include "calib/staged_calib.h"
#include "calib/support/simulated_gestures.h"
#include "geometry/rotation.h"
#include "ik/hand_profile.h"
#include "ik/tracker.h"
#include "sim/gestures.h"
#include "support/host.h"
#include "support/tracker_input.h"

namespace {

using vx::kFingerCount;

constexpr double kMotionS = 3.0;

struct Options {
  uint32_t seed = 2026;
  int count = 24;
  int jobs = 6;
  bool direct = false;
};

struct Outcome {
  vx_sim::HandGeometry hand;
  vx::PerFinger<double> fitted_mm{};
  Eigen::Vector3d base_error_mm = Eigen::Vector3d::Zero();  ///< Where the transmitter was placed, less the truth.
  double base_turn_error_deg = 0;                           ///< How far it was turned from the truth.
  double knuckle_z_error_mm = 0;                            ///< Mean of the four fingers'.
  int pinch_corrections_at_edge = 0;  ///< Of the four fingers' transmitter biases and coil shifts: at their bound.
  double default_mm = 0;
  double calibrated_mm = 0;
  double solve_s = 0;
  std::string failure;  ///< Empty when the calibration was adopted.
};

vx::Hand side_of(int wearer) { return wearer % 2 == 0 ? vx::Hand::kLeft : vx::Hand::kRight; }

uint32_t seed_of(const Options& options, int wearer) { return options.seed * 1000 + static_cast<uint32_t>(wearer); }

void expect(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Through the C interface, in real time.

void record(vx_test::Host& host, int32_t gesture) {
  // The glove stays locked while its wearer is looked at, so the motion is made first.
  vx_sim::Motion motion =
      vx_sim::gesture(host.pty.glove()->wearer().hand(), vx_sim::kGestureNames.at(gesture - 1)).value();
  host.perform(std::move(motion));
  host.watch(vx_sim::kSettleS);
  expect(vx_sdk_calib_start(host.glove(), gesture) == VX_SDK_OK, "calib_start");
  host.watch(vx_sdk_calib_suggested_seconds(gesture));
  expect(vx_sdk_calib_stop(host.glove()) == VX_SDK_OK, "calib_stop");
}

double moving_hand_error_mm(vx_test::Host& host) {
  host.perform(vx_sim::flexing_fingers());
  host.watch(vx_sim::kSettleS);
  return host.fingertip_error_mm(kMotionS);
}

/// What the calibration says about the hand, against the truth.
void read_fit(std::string_view calibration, Outcome& outcome) {
  const auto seed = vx_calib::parse_hand_seed_text(calibration);
  expect(static_cast<bool>(seed), "the calibration does not read back");
  const vx_sim::HandGeometry& hand = outcome.hand;
  for (int f = 0; f < kFingerCount; ++f) outcome.fitted_mm[f] = seed->bone_lengths[f].sum();
  // The pinch fit searches biases within 5 mm and coil shifts within 3 mm.
  for (int f = vx::kIndex; f < kFingerCount; ++f) {
    const bool bias_at_edge = (seed->coil_tx_bias_m[f].head<2>().array().abs() > 0.004999).any();
    const bool shift_at_edge = std::abs(seed->coil_offset_pos_m[f].z()) > 0.002999;
    outcome.pinch_corrections_at_edge += int{bias_at_edge} + int{shift_at_edge};
  }
  outcome.base_error_mm = seed->base_position * vx::kMmPerM - hand.tx_position_mm;
  const Eigen::AngleAxisd turn(seed->base_rotation.transpose() * vx::euler_deg_to_rotation(hand.tx_rpy_deg));
  outcome.base_turn_error_deg = turn.angle() / vx::kRadPerDeg;
  if (seed->palm_mcp_m) {
    for (int f = vx::kIndex; f < kFingerCount; ++f) {
      outcome.knuckle_z_error_mm += ((*seed->palm_mcp_m)[f].z() * vx::kMmPerM - hand.fingers[f].knuckle_mm.z()) / 4;
    }
  }
}

template <typename Solve>
double seconds_of(Solve solve) {
  const auto start = std::chrono::steady_clock::now();
  solve();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void through_c_interface(Outcome& outcome) {
  vx_test::Host host({.hand = outcome.hand});
  expect(host.open(), "open");
  expect(vx_sdk_set_pinch_enabled(host.glove(), 0) == VX_SDK_OK, "set_pinch_enabled");
  outcome.default_mm = moving_hand_error_mm(host);
  for (int32_t gesture = 1; gesture <= VX_SDK_GESTURE_COUNT; ++gesture) record(host, gesture);
  int32_t result = VX_SDK_OK;
  outcome.solve_s = seconds_of([&] { result = vx_sdk_calib_solve(host.glove()); });
  if (result != VX_SDK_OK) {
    outcome.failure = fmt::format("solve returned {}", result);
    return;
  }
  outcome.calibrated_mm = moving_hand_error_mm(host);
  const auto profile = vx_ik::read_hand_profile(host.profile);
  expect(static_cast<bool>(profile), "the profile does not read back");
  read_fit(*profile, outcome);
}

// Directly, from the simulator's coil poses.

double tracker_error_mm(std::string_view calibration, const vx_sim::HandGeometry& hand) {
  const int frames = static_cast<int>(kMotionS * vx_sim::kSampleRateHz);
  const vx_sim::Motion motion = vx_sim::flexing_fingers();
  vx_ik::IkTracker tracker(calibration, hand.side);
  double sum_mm2 = 0;
  for (int frame = 1; frame <= frames; ++frame) {
    const vx_sim::Truth truth = vx_sim::truth_of(hand, motion(frame / double{vx_sim::kSampleRateHz}));
    expect(tracker.step(vx_test::tracker_input(truth, hand.side, frame)) == vx_ik::IkStatus::kOk, "tracker step");
    const vx_ik::LinkPoses links = tracker.get_finger_frames();
    for (int f = 0; f < kFingerCount; ++f) {
      // The tracker's links are in the axes of the hand's geometry.
      const Eigen::Vector3d tip_mm = Eigen::Vector3f(links[4 + 4 * f].position.data()).cast<double>() * vx::kMmPerM;
      sum_mm2 += (tip_mm - finger_points_mm(hand, f, truth.posture.fingers[f]).back()).squaredNorm();
    }
  }
  return std::sqrt(sum_mm2 / (frames * kFingerCount));
}

void directly(Outcome& outcome) {
  const vx_test::SimulatedGestures gestures(outcome.hand);
  const std::string_view default_calibration = vx_calib::embedded_hand_seed_toml(outcome.hand.side);
  const auto engine =
      vx_calib::staged_calib_create(outcome.hand.side, default_calibration, vx_calib::staged_calib_fnim_json());
  vx_calib::StagedCalibStatus status{};
  outcome.solve_s = seconds_of([&] {
    status = engine->feed_all(gestures.paths());
    if (status == vx_calib::StagedCalibStatus::kOk) status = engine->finalize();
  });
  outcome.default_mm = tracker_error_mm(default_calibration, outcome.hand);
  if (status != vx_calib::StagedCalibStatus::kOk) {
    outcome.failure = fmt::format("status {}: {}", static_cast<int>(status), engine->last_message());
    return;
  }
  outcome.calibrated_mm = tracker_error_mm(engine->result_toml(), outcome.hand);
  read_fit(engine->result_toml(), outcome);
}

// The table.

double length_error_pct(const Outcome& outcome, int finger) {
  const double truth = outcome.hand.fingers[finger].length_mm();
  return 100.0 * (outcome.fitted_mm[finger] - truth) / truth;
}

void print_row(int wearer, const Outcome& o) {
  std::string scales, errors;
  const vx_sim::HandGeometry typical = vx_sim::other_hand(o.hand.side, 1.0);
  for (int f = 0; f < kFingerCount; ++f) {
    scales += fmt::format(" {:.3f}", o.hand.fingers[f].length_mm() / typical.fingers[f].length_mm());
    errors += o.failure.empty() ? fmt::format(" {:+5.1f}", length_error_pct(o, f)) : "     -";
  }
  const bool ok = o.failure.empty();
  fmt::print(
      "{:2d} {:5s} tx {:4.1f} |{} |{} | {:5.2f} -> {:5.2f} ({:+5.2f}) | {:+5.1f} {:+5.1f} {:+5.1f} {:4.1f} | {:+5.1f} "
      "| "
      "{:4.2f} s {}\n",
      wearer, vx::hand_name(o.hand.side), o.hand.tx_position_mm.z(), scales, errors, o.default_mm,
      ok ? o.calibrated_mm : 0.0, ok ? o.calibrated_mm - o.default_mm : 0.0, o.base_error_mm.x(), o.base_error_mm.y(),
      o.base_error_mm.z(), o.base_turn_error_deg, o.knuckle_z_error_mm, o.solve_s, o.failure);
}

void print_summary(const std::vector<Outcome>& outcomes) {
  fmt::print("\nlength error, %      worst   mean |err|   mean\n");
  for (int f = 0; f < kFingerCount; ++f) {
    double worst = 0, sum_abs = 0, sum = 0;
    int n = 0;
    for (const Outcome& o : outcomes) {
      if (!o.failure.empty()) continue;
      const double e = length_error_pct(o, f);
      if (std::abs(e) > std::abs(worst)) worst = e;
      sum_abs += std::abs(e), sum += e, ++n;
    }
    fmt::print("  {:8s}          {:+6.2f}   {:6.2f}    {:+6.2f}\n", vx::kFingerNames[f], worst,
               sum_abs / std::max(n, 1), sum / std::max(n, 1));
  }
  double before = 0, after = 0, worst_change = -1e9, slowest = 0;
  int n = 0, failed = 0;
  for (const Outcome& o : outcomes) {
    if (!o.failure.empty()) {
      ++failed;
      continue;
    }
    before += o.default_mm, after += o.calibrated_mm, ++n;
    worst_change = std::max(worst_change, o.calibrated_mm - o.default_mm);
    slowest = std::max(slowest, o.solve_s);
  }
  fmt::print(
      "fingertips, mean of {} wearers: {:.2f} mm by default, {:.2f} calibrated ({:+.1f}%); worst change {:+.2f} mm\n",
      n, before / std::max(n, 1), after / std::max(n, 1), 100.0 * (after - before) / std::max(before, 1e-9),
      worst_change);
  int at_edge = 0;
  for (const Outcome& o : outcomes) at_edge += o.pinch_corrections_at_edge;
  fmt::print("failed solves: {}; slowest solve {:.2f} s\n", failed, slowest);
  fmt::print("pinch corrections at the edge of their search: {} of {}\n", at_edge, 8 * n);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) throw std::runtime_error(fmt::format("{} needs a value", arg));
      return std::stoi(argv[++i]);
    };
    if (arg == "--seed")
      options.seed = static_cast<uint32_t>(value());
    else if (arg == "--count")
      options.count = value();
    else if (arg == "--jobs")
      options.jobs = std::max(1, value());
    else if (arg == "--direct")
      options.direct = true;
    else
      throw std::runtime_error(fmt::format("unknown argument {}", arg));
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) try {
  const Options options = parse(argc, argv);
  std::vector<Outcome> outcomes(options.count);
  for (int w = 0; w < options.count; ++w) outcomes[w].hand = vx_sim::drawn_hand(side_of(w), seed_of(options, w));

  std::atomic<int> next = 0;
  const auto work = [&] {
    for (int w; (w = next++) < options.count;) {
      try {
        options.direct ? directly(outcomes[w]) : through_c_interface(outcomes[w]);
      } catch (const std::exception& error) {
        outcomes[w].failure = error.what();
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    for (int j = 0; j < std::min(options.jobs, options.count); ++j) workers.emplace_back(work);
  }

  fmt::print("seed {}, {} wearers, {}\n", options.seed, options.count,
             options.direct ? "directly from the coil poses" : "through the C interface");
  fmt::print(
      " # hand  tx mm | length / typical: thumb index middle ring little | fitted length error, % "
      "| fingertips mm: default -> calibrated (change) | transmitter error x y z mm, turn ° | knuckle z error mm | "
      "solve\n");
  for (int w = 0; w < options.count; ++w) print_row(w, outcomes[w]);
  print_summary(outcomes);
  return 0;
} catch (const std::exception& error) {
  fmt::print(stderr, "calibration_wearers: {}\n", error.what());
  return 1;
}
