// How well the calibration fits wearers that it has never seen. Each wearer is drawn afresh from the seed (see
// `vx_sim::drawn_hand`), puts on the glove, follows the eight prompts through the C interface, solves, and moves the
// hand. The table compares each fitted bone with the wearer's, and the fingertips, relative to the palm, with the
// default calibration, with the fitted one, and with the wearer's own: the floor that the tracker gives when the
// calibration is exact.
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "calib/data/hand_seed.h"
#include "calib/support/wearer_figures.h"
#include "ik/hand_profile.h"
#include "sim/gestures.h"
#include "support/host.h"

namespace {

using vx::kFingerCount;
using vx_test::FingertipErrors;
using vx_test::WearerFit;

// Both limits only sort wearers into the counts of the summary. A wearer beyond them does not make
// the program fail.
constexpr double kMaxBoneErrorPct = 4.0;
constexpr double kMaxLengthErrorPct = 2.0;

constexpr const char* kUsage = R"(usage: calibration_wearers [--seed S] [--count N] [--jobs J] [--direct]
                            [--figures | --default-sizes] [--stale-profile]

  --seed S         draws the wearers from seed S (2026): wearer w is drawn from S * 1000 + w
  --count N        so many wearers (24), left and right hands by turns
  --jobs J         calibrates so many wearers at once (6)
  --direct         skips the glove and the C interface: the gestures are recorded from the simulator's coil
                   poses and the tracker is fed the true coils, which is much faster and good for comparing two
                   versions of the method
  --figures        the six wearers of tests/calib/figures/fitted_wearers.txt in place of drawn ones
  --default-sizes  the default hand itself and scaled by 0.96, 0.98, 1.02 and 1.04, both hands, each on three
                   gloves of their own noise seeds from S
  --stale-profile  the glove holds another wearer's profile when the calibration starts, and the table gives
                   the fingertips with it too
)";

// The defaults of seed, count and jobs are also typed by hand in kUsage, so a change here needs
// one there.
struct Options {
  uint32_t seed = 2026;
  int count = 24;
  int jobs = 6;
  bool direct = false;
  bool figures = false;
  bool default_sizes = false;
  bool stale_profile = false;
};

vx::Hand side_of(int wearer) { return wearer % 2 == 0 ? vx::Hand::kLeft : vx::Hand::kRight; }

// With the default seed, wearers 0 to 23 are drawn from 2026000 to 2026023. Seeds next to each
// other share no wearer until the count passes 1000: wearer 1000 of seed 2026 is drawn from
// 2027000, as wearer 0 of seed 2027 is.
uint32_t seed_of(const Options& options, int wearer) { return options.seed * 1000 + static_cast<uint32_t>(wearer); }

/// Who is calibrated, and on which glove.
struct Subject {
  std::string name;
  vx_sim::HandGeometry hand;
  // Drawn wearers and those of the figures keep this seed, so their gloves differ only through the
  // hand. The default sizes set their own.
  uint32_t glove_seed = 1;
};

// The figures win if both --figures and --default-sizes are given, and --count matters only for
// drawn wearers. The order of the result is the order of the table, and an entry's index is the
// wearer's number there.
std::vector<Subject> subjects(const Options& options) {
  std::vector<Subject> all;
  if (options.figures) {
    // As the figures test draws them: odd seeds left.
    for (const uint32_t seed : {4101u, 4102u, 4103u, 4104u, 4105u, 4106u}) {
      all.push_back({fmt::format("wearer {}", seed),
                     vx_sim::drawn_hand(seed % 2 == 1 ? vx::Hand::kLeft : vx::Hand::kRight, seed)});
    }
  } else if (options.default_sizes) {
    for (const vx::Hand side : {vx::Hand::kLeft, vx::Hand::kRight}) {
      for (const double size : {0.96, 0.98, 1.0, 1.02, 1.04}) {
        for (uint32_t k = 0; k < 3; ++k) {
          vx_sim::HandGeometry hand = vx_sim::default_hand(side);
          // Only the bones are scaled. The knuckles and the transmitter stay where the default
          // hand has them, so these hands differ from the default in finger length alone. Two
          // sides, five sizes and three gloves make 30 subjects.
          for (vx_sim::FingerGeometry& finger : hand.fingers) finger.bones_mm *= size;
          all.push_back({fmt::format("default x{:.2f}, glove {}", size, options.seed + k), hand, options.seed + k});
        }
      }
    }
  } else {
    for (int w = 0; w < options.count; ++w) {
      all.push_back(
          {fmt::format("drawn {}", seed_of(options, w)), vx_sim::drawn_hand(side_of(w), seed_of(options, w))});
    }
  }
  return all;
}

/// The profile of a wearer other than any drawn one: the mean adult's hand a size larger.
std::string another_wearers_profile(vx::Hand side) {
  return vx_test::true_calibration_toml(vx_sim::other_hand(side, 1.1));
}

// What this throws ends the run of one wearer only: the worker in main catches it and keeps the
// text as that wearer's failure.
void expect(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Through the C interface, in real time.

void record(vx_test::Host& host, int32_t gesture) {
  // The glove stays locked while its wearer is looked at, so the motion is made first.
  vx_sim::Motion motion =
      vx_sim::gesture(host.pty.glove()->wearer().hand(), vx_sim::kGestureNames.at(gesture - 1)).value();
  host.perform(std::move(motion));
  // The hand gets time to settle into the gesture before the recording starts, so that the passage
  // from the previous motion is not recorded. Gestures count from 1 in the C interface, but their
  // names are indexed from 0.
  host.watch(vx_sim::kSettleS);
  expect(vx_sdk_calib_start(host.glove(), gesture) == VX_SDK_OK, "calib_start");
  host.watch(vx_sdk_calib_suggested_seconds(gesture));
  expect(vx_sdk_calib_stop(host.glove()) == VX_SDK_OK, "calib_stop");
}

// Each state of the glove (default, stale, calibrated, floor) is measured with this same motion
// and duration, which is what makes the four figures comparable.
FingertipErrors moving_hand_errors(vx_test::Host& host) {
  host.perform(vx_sim::flexing_fingers());
  host.watch(vx_sim::kSettleS);
  vx_test::FingertipTally tally;
  host.watch(vx_test::kMotionS, [&](const vx_sdk_hand_frame& frame) {
    // The truth is looked up by the sequence number of the frame's own sample, not by the present
    // time. The delay between the sample and the frame's arrival therefore does not count as a
    // fingertip error.
    const vx_sim::Truth truth = host.truth(frame.device_seq);
    for (int f = 0; f < kFingerCount; ++f) {
      tally.add(f, (vx_test::fingertip_m(frame, f) - truth.fingertip_m(f)) * vx::kMmPerM);
    }
  });
  return tally.errors();
}

/// Which hand a profile is: the default, the one from before, or one fitted.
std::string kept_hand(const std::string& calibration, vx::Hand side, const std::string& before) {
  // The comparison is of text, so the default hand is first parsed and written again, to give it
  // the form that the writer produces. "fitted" is what remains when neither text matches: a
  // profile that differs in a single character counts as fitted.
  const auto default_hand = vx_calib::parse_hand_seed_text(vx_calib::embedded_hand_seed_toml(side));
  if (default_hand && calibration == vx_calib::write_hand_seed_toml(*default_hand)) return "default";
  return !before.empty() && calibration == before ? "previous" : "fitted";
}

// The order matters: all the states share one glove and one profile path. The default is measured
// before any profile is written here, the stale one before the gestures are recorded, and the
// floor last, because its profile overwrites the fitted one.
void through_c_interface(WearerFit& fit, uint32_t glove_seed, bool stale_profile) {
  vx_test::Host host({.hand = fit.hand, .seed = glove_seed});
  expect(host.open(), "open");
  // Repeated after every opening, so that all the measurements are made with the pinch off.
  expect(vx_sdk_set_pinch_enabled(host.glove(), 0) == VX_SDK_OK, "set_pinch_enabled");
  fit.by_default = moving_hand_errors(host);
  std::string before;
  if (stale_profile) {
    before = another_wearers_profile(fit.hand.side);
    // The glove is closed while its profile is replaced, and the measurement follows the next
    // opening.
    host.close();
    expect(static_cast<bool>(vx_ik::write_hand_profile_file(host.profile, before)),
           "the stale profile cannot be written");
    expect(host.open(), "open with the stale profile");
    expect(vx_sdk_set_pinch_enabled(host.glove(), 0) == VX_SDK_OK, "set_pinch_enabled");
    fit.stale = moving_hand_errors(host);
  }
  for (int32_t gesture = 1; gesture <= VX_SDK_GESTURE_COUNT; ++gesture) record(host, gesture);
  const auto start = std::chrono::steady_clock::now();
  // Only the solve is timed; the gestures, recorded in real time, are not part of solve_s.
  const int32_t result = vx_sdk_calib_solve(host.glove());
  fit.solve_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A failed solve is noted rather than thrown, so that the floor is still measured and the
  // wearer's row shows it beside the default.
  if (result == VX_SDK_OK) {
    fit.calibrated = moving_hand_errors(host);
    // The profile has to be read here, before the wearer's own is written to the same path below.
    const auto profile = vx_ik::read_hand_profile(host.profile);
    expect(static_cast<bool>(profile), "the profile does not read back");
    vx_test::read_fitted(*profile, fit);
    fit.kept = kept_hand(*profile, fit.hand.side, before);
  } else {
    fit.failure = fmt::format("solve returned {}", result);
  }

  // The same glove, opened again on a profile of the wearer's own hand.
  host.close();
  expect(static_cast<bool>(vx_ik::write_hand_profile_file(host.profile, vx_test::true_calibration_toml(fit.hand))),
         "the wearer's own profile cannot be written");
  expect(host.open(), "open with the wearer's own profile");
  expect(vx_sdk_set_pinch_enabled(host.glove(), 0) == VX_SDK_OK, "set_pinch_enabled");
  fit.floor = moving_hand_errors(host);
}

// The table.

/// The worst (by size, with its sign) and the mean of a figure over the wearers that were fitted.
struct Spread {
  // The figures 1, -3 and 2 give a worst of -3, a mean size of 2 and a mean of 0. A mean near 0
  // beside a large mean size tells scatter from a bias common to the wearers.
  double worst = 0.0;
  double sum_abs = 0.0;
  double sum = 0.0;
  int count = 0;

  void add(double value) {
    if (std::abs(value) > std::abs(worst)) worst = value;
    sum_abs += std::abs(value), sum += value, ++count;
  }
  // With no figures the divisor is 1, so both means are 0 and not a division by zero.
  double mean_abs() const { return sum_abs / std::max(count, 1); }
  double mean() const { return sum / std::max(count, 1); }
};

/// The mean of the four fingers'.
double knuckle_z_error_mm(const WearerFit& fit) {
  // A fit without knuckle positions reports 0, which in the table looks the same as a perfect one.
  if (!fit.fitted->palm_mcp_m) return 0.0;
  double sum = 0;
  for (int f = vx::kIndex; f < kFingerCount; ++f) {
    // The fitted knuckle is in metres and the wearer's in millimetres. The errors keep their
    // signs, so opposite ones cancel: the mean shows a shift of the whole row of knuckles, not the
    // error of a single one.
    sum += (*fit.fitted->palm_mcp_m)[f].z() * vx::kMmPerM - fit.hand.fingers[f].knuckle_mm.z();
  }
  return sum / 4;
}

/// Of the four fingers' transmitter biases and coil shifts, those that the pinch fit left at the edge of its search,
/// which spans 5 mm for a bias and 3 mm for a shift.
int pinch_corrections_at_edge(const WearerFit& fit) {
  int at_edge = 0;
  for (int f = vx::kIndex; f < kFingerCount; ++f) {
    // The limit lies 1 µm inside the edge, to allow for a search that stops just short of it: a
    // bias of 4.9995 mm counts, one of 4.99 mm does not. The x and y of a bias count once
    // together, so a finger adds at most two and a wearer at most eight.
    at_edge += int{(fit.fitted->coil_tx_bias_m[f].head<2>().array().abs() > 0.004999).any()};
    at_edge += int{std::abs(fit.fitted->coil_offset_pos_m[f].z()) > 0.002999};
  }
  return at_edge;
}

std::string bones_text(const Eigen::Vector3d& bones_mm) {
  return fmt::format("{:5.1f} {:5.1f} {:5.1f}", bones_mm[0], bones_mm[1], bones_mm[2]);
}

void print_wearer(int wearer, const Subject& subject, const WearerFit& fit) {
  // An empty failure is the sign of a fit. The fitted hand may be reached only then, so everything
  // taken from it below is guarded by this flag.
  const bool ok = fit.failure.empty();
  fmt::print("\n{:2d} {} {:5s} transmitter {:4.1f} mm from the wrist", wearer, subject.name,
             vx::hand_name(fit.hand.side), fit.hand.tx_position_mm.z());
  if (ok) {
    const Eigen::Vector3d error = fit.base_error_mm();
    fmt::print(", placed {:+5.1f} {:+5.1f} {:+5.1f} mm ({:4.1f} mm) and {:4.1f}° off", error.x(), error.y(), error.z(),
               error.norm(), fit.base_turn_error_deg());
  }
  if (ok) fmt::print(", knuckles {:+4.1f} mm along the palm", knuckle_z_error_mm(fit));
  if (fit.stale) fmt::print("; tips {:5.2f} with another wearer's profile", fit.stale->all_mm);
  fmt::print("; tips {:5.2f} by default -> {} calibrated ({}), floor {:5.2f}; solve {:4.2f} s {}\n",
             fit.by_default.all_mm, ok ? fmt::format("{:5.2f}", fit.calibrated.all_mm) : "  -  ", fit.kept,
             fit.floor.all_mm, fit.solve_s, fit.failure);
  for (int f = 0; f < kFingerCount; ++f) {
    // The dashes take the widths of the formatted figures, so that the columns stay in line for a
    // wearer without a fit.
    std::string fitted = "    -     -     - |    -     -     - |     -";
    if (ok) {
      fitted = fmt::format("{} | {:+4.1f} {:+5.1f} {:+5.1f} | {:+5.1f}", bones_text(fit.fitted->bone_lengths[f]),
                           fit.bone_error_pct(f, 0), fit.bone_error_pct(f, 1), fit.bone_error_pct(f, 2),
                           fit.length_error_pct(f));
    }
    fmt::print("   {:7s} {} | {} | {:5.2f} {} {:5.2f}\n", vx::kFingerNames[f], bones_text(fit.hand.fingers[f].bones_mm),
               fitted, fit.by_default.finger_mm[f], ok ? fmt::format("{:5.2f}", fit.calibrated.finger_mm[f]) : "  -  ",
               fit.floor.finger_mm[f]);
  }
}

// Wearers without a fit are left out of every mean, the default and the floor included, so the
// three fingertip columns are over the same wearers.
void print_summary(const std::vector<WearerFit>& fits) {
  vx::PerFinger<std::array<Spread, 4>> errors{};  // The three bones, then the whole finger.
  Spread transmitter_mm, above_floor_mm;
  vx::PerFinger<std::array<double, 3>> tips{};  // By default, calibrated, floor: sums.
  double default_sum = 0, calibrated_sum = 0, floor_sum = 0, slowest = 0;
  int fitted = 0, beyond_bone = 0, beyond_length = 0, at_edge = 0;
  std::vector<std::string> worse;
  std::map<std::string, int> kept;
  for (int w = 0; w < static_cast<int>(fits.size()); ++w) {
    const WearerFit& fit = fits[w];
    if (!fit.failure.empty()) continue;
    ++fitted;
    bool bone_out = false, length_out = false;
    for (int f = 0; f < kFingerCount; ++f) {
      for (int b = 0; b < 3; ++b) {
        errors[f][b].add(fit.bone_error_pct(f, b));
        // The flags gather over all the fingers, so a wearer with several bones beyond the limit
        // is counted once.
        bone_out |= std::abs(fit.bone_error_pct(f, b)) > kMaxBoneErrorPct;
      }
      errors[f][3].add(fit.length_error_pct(f));
      length_out |= std::abs(fit.length_error_pct(f)) > kMaxLengthErrorPct;
      tips[f][0] += fit.by_default.finger_mm[f], tips[f][1] += fit.calibrated.finger_mm[f];
      tips[f][2] += fit.floor.finger_mm[f];
    }
    beyond_bone += int{bone_out}, beyond_length += int{length_out};
    transmitter_mm.add(fit.base_error_mm().norm());
    above_floor_mm.add(fit.calibrated.all_mm - fit.floor.all_mm);
    // Each wearer weighs the same: these are means of the wearers' RMS figures, not an RMS over
    // all their frames.
    default_sum += fit.by_default.all_mm, calibrated_sum += fit.calibrated.all_mm, floor_sum += fit.floor.all_mm;
    slowest = std::max(slowest, fit.solve_s);
    at_edge += pinch_corrections_at_edge(fit);
    if (fit.calibrated.all_mm > fit.by_default.all_mm) {
      worse.push_back(fmt::format("{} ({:+.2f} mm)", w, fit.calibrated.all_mm - fit.by_default.all_mm));
    }
    ++kept[fit.kept];
  }
  // Keeps the divisions below defined when nobody was fitted. The printed counts use `fitted`
  // itself and still say 0.
  const int n = std::max(fitted, 1);

  fmt::print("\nerror, %   bone:   first                 middle                last                  whole finger\n");
  fmt::print(
      "                   worst  mean|e|  mean   worst  mean|e|  mean   worst  mean|e|  mean   worst  mean|e|  "
      "mean\n");
  for (int f = 0; f < kFingerCount; ++f) {
    std::string row;
    for (const Spread& spread : errors[f]) {
      row += fmt::format("  {:+6.2f} {:6.2f} {:+6.2f}", spread.worst, spread.mean_abs(), spread.mean());
    }
    fmt::print("  {:8s}       {}\n", vx::kFingerNames[f], row);
  }
  fmt::print("wearers with a bone beyond {}%: {} of {} ({:.0f}%); with a finger beyond {}%: {} of {} ({:.0f}%)\n",
             kMaxBoneErrorPct, beyond_bone, fitted, 100.0 * beyond_bone / n, kMaxLengthErrorPct, beyond_length, fitted,
             100.0 * beyond_length / n);
  fmt::print("transmitter position error: worst {:.2f} mm, mean {:.2f} mm\n", transmitter_mm.worst,
             transmitter_mm.mean());

  fmt::print("\nfingertips mm, mean over wearers: by default  calibrated  floor\n");
  for (int f = 0; f < kFingerCount; ++f) {
    fmt::print("  {:8s}                         {:5.2f}      {:5.2f}    {:5.2f}\n", vx::kFingerNames[f], tips[f][0] / n,
               tips[f][1] / n, tips[f][2] / n);
  }
  fmt::print("  all                              {:5.2f}      {:5.2f}    {:5.2f}\n", default_sum / n,
             calibrated_sum / n, floor_sum / n);
  // A fit can come out below the floor, so these figures have signs, and the worst, chosen by
  // size, may be a negative one.
  fmt::print("calibrated above the floor: mean {:+.2f} mm, worst {:+.2f} mm\n", above_floor_mm.mean(),
             above_floor_mm.worst);
  std::string worse_list;
  for (const std::string& entry : worse) worse_list += " " + entry;
  fmt::print("wearers worse than by default: {} of {}{}\n", worse.size(), fitted, worse_list);
  std::string kept_list;
  for (const auto& [which, count] : kept) kept_list += fmt::format(" {} {}", which, count);
  fmt::print("hands kept:{}\n", kept_list);
  fmt::print("failed solves: {}; slowest solve {:.2f} s\n", static_cast<int>(fits.size()) - fitted, slowest);
  // Four fingers with a bias and a shift each make the 8 per wearer that pinch_corrections_at_edge
  // can count.
  fmt::print("pinch corrections at the edge of their search: {} of {}\n", at_edge, 8 * fitted);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves `i` on to the value, so that the loop does not take it for the next argument. Text
    // that is not a number makes std::stoi throw, which main reports, ending with status 1.
    const auto value = [&] {
      if (i + 1 >= argc) throw std::runtime_error(fmt::format("{} needs a value", arg));
      return std::stoi(argv[++i]);
    };
    if (arg == "--help") {
      fmt::print("{}", kUsage);
      std::exit(0);
    }
    if (arg == "--seed")
      options.seed = static_cast<uint32_t>(value());
    else if (arg == "--count")
      options.count = value();
    else if (arg == "--jobs")
      options.jobs = std::max(1, value());
    else if (arg == "--direct")
      options.direct = true;
    else if (arg == "--figures")
      options.figures = true;
    else if (arg == "--default-sizes")
      options.default_sizes = true;
    else if (arg == "--stale-profile")
      options.stale_profile = true;
    else
      throw std::runtime_error(fmt::format("unknown argument {}\n{}", arg, kUsage));
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) try {
  const Options options = parse(argc, argv);
  if (options.direct && options.stale_profile) throw std::runtime_error("--stale-profile needs the C interface");
  const std::vector<Subject> all = subjects(options);
  const int count = static_cast<int>(all.size());
  // Sized before the workers start and never resized. Each worker writes only the elements whose
  // index it has claimed, so the vector needs no lock.
  std::vector<WearerFit> fits(count);
  for (int w = 0; w < count; ++w) fits[w].hand = all[w].hand;

  std::atomic<int> next = 0;
  const auto work = [&] {
    // The atomic increment hands each wearer to exactly one worker, and a free worker takes the
    // next one. Each worker also draws one index past the end before it stops: 24 wearers and 6
    // workers leave `next` at 30.
    for (int w; (w = next++) < count;) {
      try {
        if (options.direct) {
          fits[w] = vx_test::fit_directly(fits[w].hand);
        } else {
          through_c_interface(fits[w], all[w].glove_seed, options.stale_profile);
        }
      } catch (const std::exception& error) {
        // An exception that left the thread's function would terminate the program and lose the
        // other wearers' results.
        fits[w].failure = error.what();
      }
    }
  };
  {
    // The threads join when this block ends, so the printing below reads finished results, in the
    // wearers' order whatever order they were solved in.
    std::vector<std::jthread> workers;
    for (int j = 0; j < std::min(options.jobs, count); ++j) workers.emplace_back(work);
  }

  fmt::print("seed {}, {} wearers, {}{}\n", options.seed, count,
             options.direct ? "directly from the coil poses" : "through the C interface",
             options.stale_profile ? ", each glove holding another wearer's profile" : "");
  fmt::print(
      "Per finger: the true bones mm (first, middle, last) | fitted | error % | the whole finger's error % | "
      "fingertips RMS mm: by default, calibrated, floor\n");
  for (int w = 0; w < count; ++w) print_wearer(w, all[w], fits[w]);
  print_summary(fits);
  // Failed solves and poor fits show only in the table; the status is still 0.
  return 0;
} catch (const std::exception& error) {
  fmt::print(stderr, "calibration_wearers: {}\n", error.what());
  return 1;
}
