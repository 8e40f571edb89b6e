/*
 * Alternates between fitting joint angles to the frames and searching each finger's geometry. A
 * first solve over the whole window gives the angles and starting scores, the rounds then run one
 * due search for each unfinished finger, and a knuckle probe and a last solve close the fit. All
 * steps work on one shared hand fit, so each sees the geometry and angles that the step before it
 * left.
 */
#include "calib/stages/stage3_outer_loop.h"

#include <algorithm>

#include "calib/fit/batch_solve.h"
#include "calib/fit/fit_metrics.h"
#include "calib/fit/knuckle_probe.h"
#include "calib/fit/outer_search.h"

namespace vx_calib {
namespace {

// Good for one run: `run` can be called only on an rvalue, and it moves the geometry and the joint
// table out.
class OuterLoop {
 public:
  // The plan is taken apart by moves: its frames go to the fit, its first angles to the joint
  // table, and each finger's keyframes to that finger. The starting knuckles are copied here
  // because the fit's own geometry changes later; a seed without knuckles gives zeros.
  OuterLoop(const std::string& urdf_uri, const CalibGeometry& geometry, KeyframePlan plan, const CalibIkConfig& config,
            int n_anchor)
      : fit_(urdf_uri, geometry, std::move(plan.frames), config),
        n_anchor_(n_anchor),
        first_knuckles_(geometry.seed.palm_mcp_m.value_or(zero_vectors())) {
    fit_.q_table = std::move(plan.q_init);
    for (const int finger : kFourFingers) {
      smoothing_solvers_.emplace_back(fit_.model, config, single_finger_setup(finger, true));
      fingers_.emplace_back(fit_, finger, std::move(plan.finger_keyframes[finger]));
    }
  }

  Stage3Result run(CancelFlag cancel) && {
    const int max_iters = fit_.config.inner_ik.max_iters;
    // The first solve gets at least two iterations, even if the configuration asks for one.
    const int first_iters = std::max(max_iters, 2);

    // The knuckles are probed only once the fingers have been fitted: with the seed's scales, a move of the knuckles
    // would make up for fingers of another length, and the scales would then be fitted to that move.
    solve_window(first_iters);
    const CoilFitMetrics metrics = coil_fit_metrics(fit_.model, fit_.q_table, fit_.frames, kFourFingers);
    scores_ = metrics.finger_rms_m;

    std::vector<OuterRoundLog> round_log;
    for (int round = 0; round < outer_round_cap(fit_.config.stage3); ++round) {
      throw_if_cancelled(cancel);
      // A round would have nothing to search once all four fingers are done, so the loop may end
      // before its cap, and the log is then shorter.
      if (std::ranges::all_of(fingers_, &FingerOuterState::done, &FingerFit::state)) break;
      round_log.push_back(run_round(round, metrics.ori_mean_rad));
    }

    coil_probe(fit_, fingers_, first_knuckles_);
    // The probe may have changed the geometry, so the angles are solved again to match the
    // geometry that is returned with them.
    solve_window(max_iters);
    return {std::move(fit_.geometry), std::move(fit_.q_table), std::move(round_log)};
  }

 private:
  // Each solve starts from the angles of the one before, and the still poses are marked by their
  // count at the front of the frames.
  void solve_window(int iterations) {
    fit_.q_table = batch_solve_keyframes(fit_.model.layout, smoothing_solvers_, fit_.frames, fit_.q_table, fit_.config,
                                         {.iterations = iterations, .n_anchor = n_anchor_});
  }

  OuterRoundLog run_round(int round, double ori_rad) {
    OuterRoundLog log{.round = round, .ori_rmse_rad = ori_rad};
    log.ori_warning = log.ori_change_deg > fit_.config.outer.ori_warn_delta_deg;

    for (FingerFit& finger : fingers_) {
      // The phase is noted before the search, which may move the finger on to another one.
      log.finger_phase[finger.finger] = finger.state.phase();
      if (finger.state.done()) continue;
      add_to_label(log.phase_label, search_kind_name(finger.state.kind()));
      const SearchOutcome outcome = run_due_search(fit_, finger, SameShape::kDrop);
      log.improved[finger.finger] = outcome.improved;
      // A search that brings no improvement leaves the earlier score standing, as does a finger
      // that is already done. Scores of 2, 4, 3 and 3 mm thus log a mean of 3 mm, whichever
      // fingers were searched.
      if (outcome.improved) scores_[finger.finger] = outcome.score;
    }

    for (const int finger : kFourFingers) log.pos_rmse_m += scores_[finger] / kFourFingers.size();
    log.finger_score = scores_;
    log.scales = fit_.geometry.s_f;
    log.ratios = fit_.geometry.ratios;
    log.base_translation = fit_.geometry.base_translation;
    return log;
  }

  // Several fingers often share a kind of search in one round, so a kind already in the label is
  // not added again.
  static void add_to_label(std::string& label, std::string_view kind) {
    if (label.find(kind) != std::string::npos) return;
    if (!label.empty()) label += '+';
    label += kind;
  }

  HandFit fit_;
  int n_anchor_;
  FingerVectors first_knuckles_;  // The probe starts from these.
  std::vector<KeyframeSolver> smoothing_solvers_;
  std::vector<FingerFit> fingers_;
  vx::PerFinger<double> scores_ = {};
};

}  // namespace

Stage3Result stage3_outer_loop(const std::string& urdf_uri, const CalibGeometry& geometry, const CoilFrames& frames,
                               const CalibIkConfig& config, int n_anchor, std::span<const int64_t> monotonic_ns,
                               CancelFlag cancel) {
  // The time stamps cover the motion alone, so the plan needs `n_anchor` to match them to the
  // frames.
  KeyframePlan plan = stage3_keyframe_plan(frames, config, n_anchor, monotonic_ns);
  return OuterLoop(urdf_uri, geometry, std::move(plan), config, n_anchor).run(cancel);
}

}  // namespace vx_calib
