/*
 * Fits the thumb's scale and bone ratios to the leading part of its sweep. The joint angles are
 * solved first, with the starting geometry, and then one search runs per round until the thumb is
 * done or the cap is reached. Only the thumb's bone lengths go back into the context, at the very
 * end, so a cancelled or failed fit changes nothing there.
 */
#include "calib/stages/stage4.h"

#include <exception>

#include "calib/data/frame_preparation.h"
#include "calib/fit/batch_solve.h"
#include "calib/fit/outer_search.h"

namespace vx_calib {
namespace {

using vx::kThumb;

// Reads a time stamp for each frame, so the caller must first have checked that there are as many
// stamps as coil frames.
CoilFrames prepared_window(const CalibSession& session, const CoilRotContext& context, const CalibIkConfig& config) {
  const int count = leading_frame_count(session.monotonic_ns, session.n_frames(), config.stage4.duration_s);
  return prepare_frames({session.coils.begin(), session.coils.begin() + count}, context);
}

// The thumb sweeps along x. There are no still poses, so the two ends of the sweep take the anchors' weight.
Keyframes thumb_keyframes(const CoilFrames& window, const CalibIkConfig& config) {
  return urdf_axis_bins(window, 0, kThumb,
                        {.axis = 0,
                         .n_bins = config.stage4.n_bins,
                         .frames_per_bin = config.stage4.frames_per_bin,
                         .end_weight = config.outer.static_anchor_weight});
}

// No earlier angles exist for this recording, so an empty table is passed as the start, and a
// single solver for the thumb is enough.
JointTable thumb_keyframe_solves(const HandFit& fit) {
  KeyframeSolver solver(fit.model, fit.config, single_finger_setup(kThumb, true));
  return batch_solve_keyframes(fit.model.layout, {&solver, 1}, fit.frames, {}, fit.config,
                               {.iterations = fit.config.inner_ik.max_iters});
}

}  // namespace

vx::Result<Stage4Result> run_stage4(const CalibSession& thumb_motion, CoilRotContext& context,
                                    const std::string& urdf_uri, const CalibIkConfig& config, CancelFlag cancel) try {
  if (thumb_motion.coils.empty() || thumb_motion.monotonic_ns.size() != thumb_motion.coils.size()) {
    return vx::Failure{"thumb session size mismatch"};
  }

  CalibGeometry start = normalise_seed_bones(context);
  // The search starts from the centre of the thumb's ratios, whatever ratios the seed's bones had;
  // the other fingers keep theirs.
  start.ratios[kThumb] = kRatioCentre[kThumb];
  HandFit fit(urdf_uri, start, prepared_window(thumb_motion, context, config), config);
  fit.q_table = thumb_keyframe_solves(fit);
  // The keyframes are picked from the fit's own frames, so they refer to the same window that the
  // angles were solved for.
  FingerFit thumb(fit, kThumb, thumb_keyframes(fit.frames, config));

  Stage4Result result{.inner_frames = static_cast<int>(fit.frames.size())};
  // The cap is the one that Stage3 uses. A thumb that is done from the outset leaves both the
  // round count and the error at 0.
  for (; !thumb.state.done() && result.rounds < outer_round_cap(config.stage3); ++result.rounds) {
    throw_if_cancelled(cancel);
    // The score of the latest search is kept, so the result reports the last round and not a mean
    // over rounds.
    result.pos_rmse_m = run_due_search(fit, thumb, SameShape::kTake).score;
  }

  context.bone_lengths[kThumb] = compute_bone_lengths(fit.geometry)[kThumb];
  result.thumb_s = fit.geometry.s_f[kThumb];
  result.thumb_ratio_pp = fit.geometry.ratios[kThumb].r_pp;
  return result;
} catch (const std::exception& error) {
  return vx::Failure{error.what()};
}

}  // namespace vx_calib
