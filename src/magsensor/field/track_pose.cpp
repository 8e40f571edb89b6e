/*
 * Takes one measured coupling through checks, correction, anchor, solve, hemisphere repair and
 * smoothing; a failure up to the solve ends the sample. The shared state holds two positions: the
 * raw solution, from which the next locked solve starts, and the filtered one, which is reported
 * and tells which hemisphere to expect. A failed sample does not advance the filter.
 */
#include "magsensor/field/track_pose.h"

#include "magsensor/field/pose_guess.h"

namespace velmora_magsensor {
namespace {

void lock_onto_anchor(PoseSolverState& state, const CorrectedCoupling& coupling) {
  // An anchor waits while there is a lock. Once used it is cleared, so a later loss of lock does
  // not return to it.
  if (!state.anchor || state.locked) return;
  state.last_pose = guess_pose_at(state.model, coupling, *state.anchor);
  state.locked = true;
  state.anchor.reset();
}

/// Mirrors the last solution back if it has slipped into the other hemisphere than the filter's.
void keep_hemisphere(PoseSolverState& state) {
  constexpr double kMinSlipM = 0.06;
  if (!state.filter.initialised()) return;
  Eigen::Vector3d& solved = state.last_pose.position;
  const Eigen::Vector3d expected = state.filter.position_mm() / vx::kMmPerM;
  const double distance = (solved - expected).norm();
  // A dipole's field is the same at p and −p, so a solve can settle on either. With (0, 0.10, 0)
  // expected and (0, −0.09, 0) solved, the distance is 0.19 m but only 0.01 m once mirrored: a
  // slip.
  const bool slipped = distance > kMinSlipM && distance > (-solved - expected).norm();
  if (slipped && is_on_finger_side(state, -solved)) solved = -solved;
}

/// Leaves the solution in `state.last_pose`.
TrackStatus solve(PoseSolverState& state, const CouplingMatrix& measured, CorrectedCoupling& coupling) {
  if (!state.prepared) return TrackStatus::kNotPrepared;
  ++state.solve_count;
  if (!measured.allFinite()) return TrackStatus::kNotFinite;

  coupling = correct_coupling(state.model, measured);
  lock_onto_anchor(state, coupling);
  if (coupling.silent()) return TrackStatus::kNoSignal;

  const double range_m = guess_range(state.model, state.k_rx_rms, coupling.energy);
  return track_solve(state, coupling, range_m) ? TrackStatus::kTracked : TrackStatus::kSolveFailed;
}

}  // namespace

TrackResult track_pose(PoseSolverState& state, const CouplingMatrix& measured) {
  TrackResult result;
  result.status = solve(state, measured, result.coupling);
  result.valid = result.status == TrackStatus::kTracked;
  if (!result.valid) return result;

  // Comes before the filter update, which would otherwise take in the mirrored position or ignore
  // it as a jump. It edits `last_pose`, so the next solve also starts from the repaired side.
  keep_hemisphere(state);
  state.filter.update(vx::kMmPerM * state.last_pose.position);
  result.set_pose(state.filter.position_mm() / vx::kMmPerM, state.last_pose.orientation);
  result.cost = state.last_cost;
  return result;
}

}  // namespace velmora_magsensor
