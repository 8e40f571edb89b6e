/*
 * Follows a coil's pose from one measurement to the next. While locked, `track_solve` refines the
 * last pose; without a lock it searches from closed-form guesses, if `free_search` allows that.
 * The state carries the lock, the misses and the last pose between calls, and
 * `prepare_field_model` has to fill in its model first. Both ways give nothing rather than a pose
 * whose cost or position is not believable.
 */
#include "magsensor/field/pose_solver.h"

#include <algorithm>

#include "geometry/rotation.h"
#include "magsensor/field/pose_guess.h"
#include "magsensor/field/pose_lm.h"
#include "magsensor/field/pose_record.h"

namespace velmora_magsensor {
namespace {

std::optional<PoseLmResult> solve_locked(const PoseSolverState& state, const CorrectedCoupling& coupling) {
  constexpr double kMaxStepM = 0.15;
  // Five percent of the measured energy, but at least 20: an energy of 1000 allows a cost of 50,
  // one of 100 still allows 20.
  const double max_cost = std::max(0.05 * coupling.energy, 20.0);
  const CoilPose& last = state.last_pose;

  PoseLmResult solved = solve_pose_lm(state.model, coupling.corrected, last, kPoseLmOptionsLocked);
  const bool believable = solved.cost < max_cost && (solved.pose.position - last.position).norm() < kMaxStepM;
  if (!believable) return std::nullopt;
  solved.pose.orientation = vx::aligned_with(solved.pose.orientation, last.orientation);
  return solved;
}

/// The better of the two guesses on the principal axis; one on the fingers' side goes before one that fits better.
CoilPose free_start(const PoseSolverState& state, const CorrectedCoupling& coupling, double range_m) {
  const FieldModel& model = state.model;
  // The sign of the direction is arbitrary, so the guess on the opposite side has to be considered
  // as well.
  const Eigen::Vector3d position = range_m * guess_direction(model, coupling);
  const CoilPose direct = guess_pose_at(model, coupling, position);
  const CoilPose mirrored = guess_pose_at(model, coupling, -position);

  const bool direct_on_side = is_on_finger_side(state, direct.position);
  if (direct_on_side != is_on_finger_side(state, mirrored.position)) return direct_on_side ? direct : mirrored;

  // Leaves out the mix and the coil offsets, which is enough to rank two guesses. On a tie the
  // direct one wins.
  const auto rough_cost = [&](const CoilPose& pose) {
    const Eigen::Matrix3d fields = tx_fields_at_point(model, pose.position);
    return (coupling.corrected - fields * vx::quat_to_rotation(pose.orientation) * model.gain).squaredNorm();
  };
  return rough_cost(mirrored) < rough_cost(direct) ? mirrored : direct;
}

std::optional<PoseLmResult> solve_free(const PoseSolverState& state, const CorrectedCoupling& coupling,
                                       double range_m) {
  // Looser than the limit while locked: an energy of 1000 allows 150 here, against 50 there.
  const double max_cost = std::max(0.15 * coupling.energy, 40.0);
  const CoilPose start = free_start(state, coupling, range_m);

  std::optional<PoseLmResult> best;
  // A dipole's field is the same at p and −p, so a solve can settle on either side. Both are
  // tried, and a result off the fingers' side is dropped however well it fits.
  for (const CoilPose& from : {start, CoilPose{-start.position, start.orientation}}) {
    const PoseLmResult solved = solve_pose_lm(state.model, coupling.corrected, from, kPoseLmOptionsFree);
    const bool believable =
        std::isfinite(solved.cost) && solved.cost <= max_cost && is_on_finger_side(state, solved.pose.position);
    if (believable && (!best || solved.cost < best->cost)) best = solved;
  }
  return best;
}

}  // namespace

void prepare_field_model(PoseSolverState& state, const ChannelModelParams& params, double rate_hz) {
  // The one setting that outlives the reset; lock, last pose and the rest start afresh.
  const bool free_search = state.free_search;
  state = {};
  state.prepared = true;
  state.free_search = free_search;
  state.model = FieldModel(params, FieldUse::kTracking);
  state.k_rx_rms = params.k_rx_rms;
  state.T_pos_rigid = params.T_pos_rigid;
  state.filter = PositionFilter(rate_hz);
}

// `last_pose` stays as it was, but `track_solve` does not start from it again until the lock is
// back.
void reset_track_quality(PoseSolverState& state, const std::optional<Eigen::Vector3d>& anchor) {
  state.locked = false;
  state.miss_count = 0;
  state.anchor = anchor;
  state.filter.reset();
  state.solve_count = 0;
}

bool is_on_finger_side(const PoseSolverState& state, const Eigen::Vector3d& position) {
  constexpr double kMaxHeightMm = 20;
  const double height_mm = point_to_output_mm(state.T_pos_rigid, position).z();
  // NaN would fail the comparison by itself, but minus infinity would pass it.
  return std::isfinite(height_mm) && height_mm < kMaxHeightMm;
}

std::optional<CoilPose> track_solve(PoseSolverState& state, const CorrectedCoupling& coupling, double range_m) {
  constexpr int kMissesToUnlock = 3;
  std::optional<PoseLmResult> solved;
  if (state.locked) {
    solved = solve_locked(state, coupling);
    // The first two misses in a row return nothing and keep the last pose for another try. The
    // third gives up the lock, so the free search below can run in the same call.
    if (!solved && ++state.miss_count >= kMissesToUnlock) state.locked = false;
  }
  if (!state.locked && state.free_search) solved = solve_free(state, coupling, range_m);
  if (!solved) return std::nullopt;

  state.locked = true;
  state.miss_count = 0;
  state.last_pose = {solved->pose.position, vx::normalized_or_identity(solved->pose.orientation)};
  state.last_cost = solved->cost;
  return state.last_pose;
}

}  // namespace velmora_magsensor
