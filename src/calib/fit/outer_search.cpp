/*
 * Runs a finger's due search and decides whether the fit takes the result. Each candidate shape is
 * put into the shared model, then solved and scored on the finger's subset of keyframes; the
 * winner alone is solved on all of them, which makes its score comparable with the fit's present
 * one. The search changes its own copy of the geometry, only reads the fit's joint table, and puts
 * the model back before it returns, so a dropped result leaves the fit's shape and angles as they
 * were.
 */
#include "calib/fit/outer_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "calib/fit/fit_metrics.h"

namespace vx_calib {
namespace {

// Unlike std::clamp, defined also when a configuration has its bounds the wrong way round.
double limited(double value, double lo, double hi) { return std::min(std::max(value, lo), hi); }

void write_rows(const JointTable& rows, const Keyframes& keyframes, JointTable& q_table) {
  // Row k belongs to the frame that `keyframes[k]` names, not to frame k; the table's other rows
  // are kept.
  for (size_t k = 0; k < keyframes.size(); ++k) q_table[keyframes[k].frame] = rows[k];
}

/// Tries shapes for one finger, each at most once, and remembers the best.
class CandidateSearch {
 public:
  CandidateSearch(HandFit& fit, FingerFit& finger, const FingerShape& start)
      : fit_(fit), finger_(finger), geometry_(fit.geometry), best_shape_(start) {}

  const FingerShape& best_shape() const { return best_shape_; }

  void try_shape(const FingerShape& shape) {
    constexpr double kIdentityResolution = 1e6;
    // Scales of 1.0 and 1.0000004 both round to 1000000 and count as one shape, so grids that
    // overlap cost no second solve.
    const auto rounded = [](double value) { return std::lround(value * kIdentityResolution); };
    if (!seen_.insert({rounded(shape.s_f), rounded(shape.ratios.r_pp), rounded(shape.ratios.r_mp)}).second) return;

    // Starts from the fit's own angles, not from the last candidate's, so that the starts do not
    // depend on the order of trial.
    Evaluation evaluation = evaluate_outer_candidate(shape, finger_.subset, fit_.q_table);
    if (!(evaluation.score < best_.score)) return;
    best_shape_ = shape;
    best_ = std::move(evaluation);
  }

  /// Solves and scores the best shape on all keyframes.
  OuterSearchResult finish() {
    JointTable q_table = fit_.q_table;
    // These angles were solved for the winning shape, so they serve as its starts. There are none
    // when no candidate had a finite score; the starting shape is then solved from the fit's
    // angles.
    if (!best_.rows.empty()) write_rows(best_.rows, finger_.subset, q_table);
    const Evaluation evaluation = evaluate_outer_candidate(best_shape_, finger_.keyframes, q_table);
    write_rows(evaluation.rows, finger_.keyframes, q_table);
    apply_finger_geometry(fit_.model, fit_.geometry, finger_.finger);
    return {best_shape_, std::move(q_table), evaluation.score};
  }

 private:
  struct Evaluation {
    JointTable rows;
    double score = std::numeric_limits<double>::infinity();
  };

  Evaluation evaluate_outer_candidate(const FingerShape& shape, const Keyframes& keyframes, const JointTable& starts) {
    geometry_.set_shape(finger_.finger, shape);
    apply_finger_geometry(fit_.model, geometry_, finger_.finger);
    JointTable rows = solve_keyframes_again(fit_, finger_.solver, keyframes, starts, fit_.config.inner_ik.max_iters);
    const double score = weighted_coil_rmse(fit_.model, rows, keyframes, fit_.frames, finger_.finger);
    return {std::move(rows), score};
  }

  HandFit& fit_;
  FingerFit& finger_;
  CalibGeometry geometry_;
  std::set<std::array<long, 3>> seen_;
  FingerShape best_shape_;
  Evaluation best_;
};

// A coarse grid over the whole range, the present scale, then a fine grid around the best of them.
OuterSearchResult search_scale(HandFit& fit, FingerFit& finger) {
  const CalibIkConfig::Stage3& grid = fit.config.stage3;
  // Takes the seed's ratios, not the present ones, so the result can differ from the finger's
  // present shape even at the same scale.
  const FingerShape start{fit.geometry.s_f[finger.finger], seed_ratios(fit.geometry, finger.finger)};
  CandidateSearch search(fit, finger, start);

  for (const double scale : make_grid(grid.sf_min, grid.sf_max, grid.sf_grid_step)) {
    search.try_shape({scale, start.ratios});
  }
  // The present scale may lie between two points of the grid.
  search.try_shape(start);

  // Both bounds are set before the fine grid runs, so a better scale found on the way does not
  // move it. A best scale of 1.00 with a half-width of 0.02 gives 0.98 to 1.02, cut off at the
  // range's ends.
  const double lo = std::max(search.best_shape().s_f - grid.sf_fine_half, grid.sf_min);
  const double hi = std::min(search.best_shape().s_f + grid.sf_fine_half, grid.sf_max);
  for (const double scale : make_grid(lo, hi, grid.sf_fine_step)) search.try_shape({scale, start.ratios});
  return search.finish();
}

// A square grid, then the present ratios. The thumb's r_mp has a range of one point, which leaves it a line.
OuterSearchResult search_ratios(HandFit& fit, FingerFit& finger, double s_ref) {
  constexpr int kMinGridPoints = 3;
  const CalibIkConfig::Stage3& grid = fit.config.stage3;
  const BoneRatios& lower = kRatioLower[finger.finger];
  const BoneRatios& upper = kRatioUpper[finger.finger];
  const FingerShape present = fit.geometry.shape(finger.finger);
  const BoneRatios start{limited(present.ratios.r_pp, lower.r_pp, upper.r_pp),
                         limited(present.ratios.r_mp, lower.r_mp, upper.r_mp)};
  CandidateSearch search(fit, finger, {present.s_f, start});

  const double scale = limited(s_ref, grid.sf_min, grid.sf_max);
  // A single point would make `between` divide by zero. With five points, i = 2 gives 2 / 4, the
  // middle of the range.
  const int points = std::max(grid.ratio_grid_n, kMinGridPoints);
  const auto between = [&](double lo, double hi, int i) {
    return lo + static_cast<double>(i) / (points - 1) * (hi - lo);
  };
  for (int i = 0; i < points; ++i) {
    for (int j = 0; j < points; ++j) {
      // Where r_mp has one value, every j repeats the same shape: five points make 25 calls but at
      // most five solves.
      search.try_shape({scale, {between(lower.r_pp, upper.r_pp, i), between(lower.r_mp, upper.r_mp, j)}});
    }
  }
  search.try_shape({scale, start});
  return search.finish();
}

}  // namespace

OuterSearchResult bilevel_outer_search(HandFit& fit, FingerFit& finger, SearchKind kind, double s_ref) {
  return kind == SearchKind::kSf ? search_scale(fit, finger) : search_ratios(fit, finger, s_ref);
}

SearchOutcome run_due_search(HandFit& fit, FingerFit& finger, SameShape same_shape) {
  const JointTable rows = q_rows_for_frames(fit.q_table, finger.keyframes);
  // Reads the model, which must still hold the fit's geometry here, before the search puts
  // candidates into it.
  SearchOutcome outcome{.score = weighted_coil_rmse(fit.model, rows, finger.keyframes, fit.frames, finger.finger)};

  OuterSearchResult found = bilevel_outer_search(fit, finger, finger.state.kind(), finger.state.reference_scale());
  const bool eligible = same_shape == SameShape::kTake || found.shape != fit.geometry.shape(finger.finger);
  if (eligible && found.score < outcome.score) {
    outcome = {.improved = true, .score = found.score};
    fit.geometry.set_shape(finger.finger, found.shape);
    fit.q_table = std::move(found.q_table);
    apply_finger_geometry(fit.model, fit.geometry, finger.finger);
  }

  // Moves on even when the result was dropped, or the same search would stay due. The scale is the
  // fit's, not that of `found`, which may not have been taken.
  finger.state.advance(fit.geometry.s_f[finger.finger], fit.config.stage3.sf_revisit_rel);
  return outcome;
}

}  // namespace vx_calib
