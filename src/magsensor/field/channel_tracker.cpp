/*
 * Turns one channel's coupling and IMU samples into a pose, a sample at a time. `update` starts
 * from an empty `last`, solves the magnetic pose, books it as a track or a loss, and then fuses it
 * with the IMUs. The loss branch may put the solver at a new start position, which benefits the
 * next update and not the current one. The loss counter and the cooldown outlive `last`, and they
 * decide when to solve and when to search.
 */
#include "magsensor/field/channel_tracker.h"

#include <algorithm>

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

using Eigen::Vector3d;

// For instance, a cost of 0.0004 and a corrected coupling of norm 2 give 0.02 / 2 = 0.01. The
// floor on the norm keeps a vanishing coupling from dividing by zero.
double fit_error(const TrackResult& track) {
  constexpr double kMinNorm = 1e-9;
  return std::sqrt(track.cost) / std::max(kMinNorm, track.coupling.corrected.norm());
}

/// Without IMUs the only sign of a disturbance is a poor fit.
ChannelEstimatorOutput magnetic_only(const TrackResult& track, double error, double error_good) {
  // A NaN error does not count as disturbed, and neither does a sample without a track.
  const bool disturbed = track.valid && std::isfinite(error) && error > error_good;
  ChannelEstimatorOutput out{PoseRecord(track), DisturbanceReport{.disturbed = disturbed, .error = error}};
  out.initialised = track.valid;
  out.input_valid = track.valid;
  out.weight = track.valid ? 1 : 0;
  return out;
}

}  // namespace

AcquisitionOptions ChannelTrackerSettings::search_options() const {
  constexpr double kNearestMm = 30;
  constexpr double kFurthestMm = 220;
  return {search_z_max_mm, search_x_min_mm, kNearestMm, kFurthestMm, search_count};
}

// The coupling must come in raw: the polarity and `R_ortho` are applied here, and `reacquire`
// replays its samples unprocessed for that reason.
const ChannelSolution& ChannelTracker::update(const CouplingMatrix& coupling, const ImuSample& rx,
                                              const std::optional<ImuSample>& tx, int32_t frame_index) {
  last = {};
  anchor_check_ran = false;
  // A given index of 7 makes the count 8, and a following call with 0 makes it 9.
  frame_count = (frame_index > 0 ? frame_index : frame_count) + 1;

  const CouplingMatrix measured = hemisphere_sign * coupling * params.R_ortho;
  // `solve_is_due` sees the loss count of the previous update, so it has to run before the count
  // is changed below. A skipped solve goes through the same loss accounting as a failed one.
  if (solve_is_due()) last.track = track_pose(solver, measured);
  last.track.valid ? note_track() : note_loss(measured);
  last.lost_frames = lost_frames;

  fuse(measured, rx, settings.use_imu ? tx : std::nullopt);
  last.interference = last.fused.disturbed;
  if (last.fused.initialised) last.fused_output = to_output(last.fused);
  return last;
}

void ChannelTracker::reseat(const Vector3d& position_mm) {
  const std::optional<Vector3d> position = point_from_output_mm(params.T_pos_rigid, position_mm);
  if (!acquired || !position) return;

  // Solver and estimators must move together, or the next fusion would pull between the old place
  // and the new. `last.track` keeps what was measured.
  reset_track_quality(solver, position);
  estimator.move_to(*position);
  estimator_refined.move_to(*position);
  if (!last.fused.initialised) return;
  last.fused.position = *position;
  last.fused_output = to_output(last.fused);
}

bool ChannelTracker::solve_is_due() const {
  if (lost_frames == 0 || !settings.throttle_when_lost) return true;
  // With an interval of 5, a lost coil is solved for at counts 10, 15, 20 and so on.
  return settings.lost_retry_interval > 0 && frame_count % settings.lost_retry_interval == 0;
}

void ChannelTracker::note_track() {
  last.track_valid = true;
  last.track_output = to_output(last.track);
  last.error = fit_error(last.track);
  lost_frames = 0;
  reacquire_cooldown = 0;
}

void ChannelTracker::note_loss(const CouplingMatrix& measured) {
  ++lost_frames;
  if (reacquire_cooldown > 0) --reacquire_cooldown;
  // With a limit of 60 the first search comes on the 61st lost frame. A cooldown of 3 skips two
  // updates and searches again on the third; 0 and 1 both search on the next one.
  if (!settings.reacquire_on_loss || lost_frames <= settings.lost_frames_before_reacquire || reacquire_cooldown > 0)
    return;

  if (const std::optional<Vector3d> position = find_lost_coil(measured)) {
    reset_track_quality(solver, position);
    // This also lifts the throttle, so that the next update solves from the new position at once.
    lost_frames = 0;
  }
}

std::optional<Vector3d> ChannelTracker::find_lost_coil(const CouplingMatrix& measured) {
  // A usable hint is taken without a search. It therefore needs no permission from the owner and
  // leaves `anchor_check_ran` false.
  if (hint_mm) {
    if (auto hinted = point_from_output_mm(params.T_pos_rigid, *hint_mm)) return hinted;
  }
  // A refusal starts no cooldown, so the channel asks again on its next lost frame.
  if (!anchor_check_allowed) return std::nullopt;

  anchor_check_ran = true;
  const auto found = global_pose_search(measured, params, settings.search_options());
  if (found && found->admissible) return found->pose.position;
  reacquire_cooldown = settings.reacquire_cooldown_frames;
  return std::nullopt;
}

void ChannelTracker::fuse(const CouplingMatrix& measured, const ImuSample& rx, const std::optional<ImuSample>& tx) {
  const TrackResult& track = last.track;
  if (!fuses_imu()) {
    last.fused = magnetic_only(track, last.error, config.error_good);
    return;
  }
  last.estimate = estimator_update(estimator, {track.position, track.quat, track.valid, last.error}, rx, tx);
  if (!settings.refine) {
    last.fused = last.estimate;
    return;
  }
  // The refinement takes its orientation from the first estimator, which must therefore be updated
  // first. The second one then fuses the refined position with the tracked orientation.
  last.refined = refine_pose_analytic(refine_state, measured, track, vx::quat_to_rotation(last.estimate.quat));
  last.fused = estimator_update(estimator_refined, {last.refined.position, track.quat, track.valid}, rx, tx);
}

PoseRecord ChannelTracker::to_output(const PoseRecord& pose) const {
  return pose_to_output_mm(pose, params.T_pos_rigid, params.R_att_rigid);
}

std::optional<Vector3d> channel_output_pose_mm(ChannelSolution& solution, const Eigen::Matrix4d& T_pos_rigid,
                                               const Eigen::Matrix3d& R_att_rigid) {
  if (!solution.fused.initialised) return std::nullopt;
  // Only the position changes sign. A second call on the same solution would mirror it back, and
  // the tracker's solver and estimators are not moved.
  const PoseRecord mirrored{-solution.fused.position, solution.fused.euler_deg, solution.fused.quat};
  const PoseRecord output = pose_to_output_mm(mirrored, T_pos_rigid, R_att_rigid);
  if (!output.position.allFinite()) return std::nullopt;

  solution.fused.position = mirrored.position;
  solution.fused_output = output;
  return mirrored.position;
}

}  // namespace velmora_magsensor
