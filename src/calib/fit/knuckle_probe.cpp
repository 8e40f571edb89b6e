/*
 * Scores whole sets of four-finger knuckles on the fingers' keyframe subsets, the reference with
 * the joint angles as they stand and each candidate with angles briefly solved again. The fit's
 * geometry holds the best set so far, while its model holds whichever was scored last, so the two
 * are brought back in line at the end. A step that pays off opens a second starting place for the
 * search.
 */
#include "calib/fit/knuckle_probe.h"

#include <algorithm>
#include <optional>

#include "calib/fit/fit_metrics.h"
#include "ik/model/hand_calibration.h"

namespace vx_calib {
namespace {

constexpr double kStepM = 0.005;
constexpr double kMinIndexZM = 0.06;
constexpr double kLongPalmIndexZM = 0.08;
constexpr double kSamePlaceM = 1e-12;

FingerVectors move_index_mcp_z(FingerVectors knuckles, double index_z_m) {
  const double shift = index_z_m - knuckles[vx::kIndex].z();
  for (const int finger : kFourFingers) knuckles[finger].z() += shift;
  return knuckles;
}

bool differ_in_y_or_z(const FingerVectors& a, const FingerVectors& b) {
  return std::ranges::any_of(
      kFourFingers, [&](int finger) { return ((a[finger] - b[finger]).tail<2>().array().abs() > kSamePlaceM).any(); });
}

/// Keeps the best knuckles so far in the fit's geometry.
class KnuckleProbe {
 public:
  KnuckleProbe(HandFit& fit, std::span<FingerFit> fingers, const FingerVectors& start) : fit_(fit), fingers_(fingers) {
    // The reference replaces the fit's knuckles before the first score, so it is what the
    // candidates have to beat.
    set_four_finger_mcp(*fit_.geometry.seed.palm_mcp_m, start, 0);
    best_score_ = solve_candidate_keyframes(fit_.geometry, false);
  }

  /// Whether they were taken.
  bool try_knuckles(const FingerVectors& source, double shift_m) {
    CalibGeometry candidate = fit_.geometry;
    // The shift counts from `source`, not from the best knuckles so far, so steps that are taken
    // do not add up.
    set_four_finger_mcp(*candidate.seed.palm_mcp_m, source, shift_m);
    const double score = solve_candidate_keyframes(candidate, true);
    // Written as a negation so that a score that is not a number is refused too.
    if (!(score < best_score_ - fit_.config.outer.rmse_improve_min_m)) return false;
    best_score_ = score;
    fit_.geometry = candidate;
    return true;
  }

 private:
  // The mean of the fingers' scores.
  double solve_candidate_keyframes(const CalibGeometry& geometry, bool resolve) {
    constexpr int kIterations = 2;
    apply_calib_geometry(fit_.model, geometry);
    double sum = 0;
    int count = 0;
    for (FingerFit& finger : fingers_) {
      if (finger.subset.empty()) continue;
      const JointTable rows = resolve
                                  ? solve_keyframes_again(fit_, finger.solver, finger.subset, fit_.q_table, kIterations)
                                  : q_rows_for_frames(fit_.q_table, finger.subset);
      sum += weighted_coil_rmse(fit_.model, rows, finger.subset, fit_.frames, finger.finger);
      ++count;
    }
    return count > 0 ? sum / count : 0.0;
  }

  HandFit& fit_;
  std::span<FingerFit> fingers_;
  double best_score_;
};

}  // namespace

bool coil_probe(HandFit& fit, std::span<FingerFit> fingers, const FingerVectors& mcp_reference) {
  if (!fit.geometry.seed.palm_mcp_m) return false;
  // Has to be read before the probe is built, since its constructor overwrites the knuckles.
  const bool away_from_reference = differ_in_y_or_z(*fit.geometry.seed.palm_mcp_m, mcp_reference);

  KnuckleProbe probe(fit, fingers, mcp_reference);
  std::optional<double> best_step;
  for (const double step : probe_steps(mcp_reference[vx::kIndex].z())) {
    // The forward step comes second and must beat a backward one already taken, so the last step
    // taken is the best.
    if (probe.try_knuckles(mcp_reference, step)) best_step = step;
  }

  // A step that paid off is a reason to look around a typical short or long palm as well.
  if (best_step) {
    const double index_z_m = *best_step < 0 ? kMinIndexZM : kLongPalmIndexZM;
    const FingerVectors jumped = move_index_mcp_z(mcp_reference, index_z_m);
    probe.try_knuckles(jumped, 0);
    for (const double step : probe_steps(index_z_m)) probe.try_knuckles(jumped, step);
  }

  apply_calib_geometry(fit.model, fit.geometry);
  return best_step.has_value() || away_from_reference;
}

std::vector<double> probe_steps(double index_z_m) {
  std::vector<double> steps;
  for (const double step : {-kStepM, kStepM}) {
    // An index knuckle at 0.065 m may go back to 0.060 m, with a little slack for rounding; at
    // 0.060 m only the forward step is left, and at 0.050 m neither.
    if (index_z_m + step + kSamePlaceM >= kMinIndexZM) steps.push_back(step);
  }
  return steps;
}

void set_four_finger_mcp(FingerVectors& knuckles, const FingerVectors& source, double shift_m) {
  const double index_z_m = source[vx::kIndex].z();
  shift_m = std::clamp(shift_m, -kStepM, kStepM);
  // With the index knuckle at 0.057 m and no shift asked for, all four move by 0.003 m; from 0.050
  // m they move by 0.005 m and stay short of the range.
  if (index_z_m + shift_m < kMinIndexZM) shift_m = std::clamp(kMinIndexZM - index_z_m, -kStepM, kStepM);
  for (const int finger : kFourFingers) {
    knuckles[finger].y() = vx_ik::clamp_knuckle(finger, source[finger]).y();
    knuckles[finger].z() = source[finger].z() + shift_m;
  }
}

}  // namespace vx_calib
