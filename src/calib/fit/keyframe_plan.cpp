/*
 * Cuts a recording down to the window whose angles are solved, and picks from it the weighted
 * keyframes for the four fingers. Anchors come first and go in whole; the motion's time stamps
 * give a rate, and the rate gives how many motion frames follow. Within that window each finger's
 * coil positions are scaled to 0..1, sorted and cut into equal bins, and a few frames are drawn
 * evenly from each bin. Keyframes hold indices into the window, so they are valid only together
 * with the frames and first guesses of the same plan.
 */
#include "calib/fit/keyframe_plan.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/errors.h"
#include "base/median.h"
#include "calib/data/frame_preparation.h"
#include "calib/fit/calib_geometry.h"

namespace vx_calib {
namespace {

struct PlacedFrame {
  int frame;
  double u;  // Where the coil is in its range: 0 at the start of the first bin, 1 at the end of the last.
};

// In ascending order of u, and of time where that is equal.
std::vector<PlacedFrame> place_along_axis(std::span<const CoilFrame> window, int first, int finger,
                                          const AxisBins& bins) {
  // A coil that hardly moves would otherwise divide by zero. With this floor every u stays near 0,
  // and all frames fall into the first bin.
  constexpr double kMinRangeM = 1e-9;
  std::vector<PlacedFrame> placed;
  for (int frame = first; frame < std::ssize(window); ++frame) {
    const double x = window[frame][finger].position[bins.axis];
    // A NaN would break the ordering that the sort and the bin search rely on, so such frames
    // never become motion keyframes.
    if (std::isfinite(x)) placed.push_back({frame, x});
  }
  if (placed.empty()) return placed;

  // Both ends are copies, so the loop below can overwrite each u without shifting the range it is
  // measured against.
  const auto [lowest, highest] = std::ranges::minmax(placed, {}, &PlacedFrame::u);
  const double range = std::max(highest.u - lowest.u, kMinRangeM);
  for (PlacedFrame& entry : placed) entry.u = (bins.descending ? highest.u - entry.u : entry.u - lowest.u) / range;
  std::ranges::stable_sort(placed, {}, &PlacedFrame::u);
  return placed;
}

// A NaN weight also gives 1, since it fails the comparison.
double weight_or_one(double weight) { return weight > 0 ? weight : 1.0; }

}  // namespace

std::vector<double> make_grid(double lo, double hi, double step) {
  if (lo > hi) std::swap(lo, hi);
  step = std::max(step, 1e-6);

  // The margins keep rounding from dropping the upper end, or from giving it twice.
  std::vector<double> grid;
  // From 0 to 0.3 by 0.1 the quotient comes out just under 3, and without the margin the floor
  // would be 2.
  const double steps = std::floor((hi - lo) / step + 1e-9);
  for (int i = 0; i <= steps; ++i) {
    const double value = lo + i * step;
    if (value <= hi + 1e-12) grid.push_back(value);
  }
  // From 0 to 1 by 0.3 the loop ends at 0.9, and 1 is appended here.
  if (grid.empty() || grid.back() < hi - 1e-9) grid.push_back(hi);
  return grid;
}

double estimate_fs_hz(std::span<const int64_t> monotonic_ns) {
  constexpr double kMinStepS = 1e-6;
  if (monotonic_ns.size() < 2) return vx::kSampleRateHz;

  std::vector<double> steps_s;
  for (size_t i = 1; i < monotonic_ns.size(); ++i) {
    steps_s.push_back(static_cast<double>(monotonic_ns[i] - monotonic_ns[i - 1]) * 1e-9);
  }
  // The median ignores a few long gaps from dropped frames, which would pull a mean rate down.
  const double step_s = vx::median_of<double>(steps_s);
  return step_s > kMinStepS ? 1 / step_s : vx::kSampleRateHz;
}

int leading_frame_count(std::span<const int64_t> monotonic_ns, int n_frames, double duration_s) {
  // At 120 Hz, 2.5 s gives 300 frames. The stamps supply only the rate; the limit is `n_frames`.
  const long long wanted = std::llround(estimate_fs_hz(monotonic_ns) * duration_s);
  return static_cast<int>(std::max(std::min<long long>(wanted, n_frames), 1LL));
}

std::vector<int> spread_evenly(int count, int wanted) {
  std::vector<int> positions;
  for (int i = 0; i < std::min(count, wanted); ++i) {
    const bool thinned = count > wanted && i > 0;
    // For 10 positions and 5 wanted this gives 0, 2, 4, 6 and 9. The first is taken as it is,
    // which also avoids dividing by zero when one is wanted.
    positions.push_back(thinned ? static_cast<int>(static_cast<double>(i) / (wanted - 1) * (count - 1)) : i);
  }
  return positions;
}

Keyframes urdf_axis_bins(std::span<const CoilFrame> window, int n_anchor, int finger, const AxisBins& bins) {
  n_anchor = std::clamp(n_anchor, 0, static_cast<int>(window.size()));
  Keyframes keyframes;
  for (int frame = 0; frame < n_anchor; ++frame) keyframes.push_back({frame, weight_or_one(bins.anchor_weight)});

  const std::vector<PlacedFrame> placed = place_along_axis(window, n_anchor, finger, bins);
  const int n_bins = std::max(bins.n_bins, 1);
  auto begin = placed.begin();
  for (int bin = 0; bin < n_bins; ++bin) {
    const bool last = bin == n_bins - 1;
    const double upper = static_cast<double>(bin + 1) / n_bins;
    // A frame exactly on an edge goes to the upper bin: with four bins, u = 0.25 opens the second.
    // The last bin takes all that remains, so u = 1 is not lost. A bin the coil never visited adds
    // no keyframes.
    const auto end = last ? placed.end() : std::ranges::lower_bound(begin, placed.end(), upper, {}, &PlacedFrame::u);
    const double weight = bin == 0 || last ? weight_or_one(bins.end_weight) : 1.0;
    for (const int member : spread_evenly(static_cast<int>(end - begin), std::max(bins.frames_per_bin, 1))) {
      keyframes.push_back({begin[member].frame, weight});
    }
    begin = end;
  }
  return keyframes;
}

Keyframes inner_frame_subset(const Keyframes& keyframes) {
  // Slightly above 1, so that a weight off by rounding still counts as light.
  constexpr double kHeavyAbove = 1.000000001;
  constexpr size_t kLightKept = 10;

  std::vector<bool> kept;
  std::vector<size_t> light;
  for (const Keyframe& keyframe : keyframes) {
    const bool heavy = keyframe.weight > kHeavyAbove;
    if (!heavy) light.push_back(kept.size());
    kept.push_back(heavy);
  }
  if (light.size() <= kLightKept) return keyframes;
  // With 30 light keyframes this keeps the 1st, 4th, 7th and so on to the 30th. There are at least
  // 11 here, so the ten picks are distinct. Marking them in place keeps the subset in its original
  // order.
  for (size_t k = 0; k < kLightKept; ++k) kept[light[k * (light.size() - 1) / (kLightKept - 1)]] = true;

  Keyframes subset;
  for (size_t i = 0; i < keyframes.size(); ++i) {
    if (kept[i]) subset.push_back(keyframes[i]);
  }
  return subset;
}

KeyframePlan stage3_keyframe_plan(const CoilFrames& frames, const CalibIkConfig& config, int n_anchor,
                                  std::span<const int64_t> monotonic_ns) {
  n_anchor = std::max(n_anchor, 0);
  const int n_motion = static_cast<int>(frames.size()) - n_anchor;
  if (n_motion <= 0) {
    vx::fail("Stage3 keyframes: need motion frames after static anchors (n - n_anchor <= 0)");
  }

  KeyframePlan plan;
  // The count is at most `n_motion`, so the window never reaches past the end of `frames`.
  const int n_window = n_anchor + leading_frame_count(monotonic_ns, n_motion, config.stage3.duration_s);
  plan.frames.assign(frames.begin(), frames.begin() + n_window);

  // From the straight finger, whose coil is farthest along z, to the curled one.
  const AxisBins bins{.axis = 2,
                      .descending = true,
                      .n_bins = config.stage3.n_bins,
                      .frames_per_bin = config.stage3.frames_per_bin,
                      .end_weight = config.stage3.extreme_bin_weight,
                      .anchor_weight = config.outer.static_anchor_weight};
  for (const int finger : kFourFingers) {
    plan.finger_keyframes[finger] = urdf_axis_bins(plan.frames, n_anchor, finger, bins);
  }

  plan.q_init.assign(n_window, JointVector::Zero());
  // With fewer than two anchors, index 1 would be a motion frame or lie outside the table. All
  // other frames start from the open hand.
  if (n_anchor >= 2) plan.q_init[1] = fist_reference_q();
  return plan;
}

}  // namespace vx_calib
