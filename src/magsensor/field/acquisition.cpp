/*
 * Solves for a coil's pose from one coupling measurement without an earlier estimate, by
 * descending from many start positions and keeping the best end point. The measurement is
 * corrected and the starts are laid out once; each start is then given an orientation and either
 * scored as it is or refined. The full search ranks refined poses, while the two cost functions
 * return just the lowest cost. A silent measurement yields no starts, so the search comes back
 * empty and both costs stay infinite.
 */
#include "magsensor/field/acquisition.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "magsensor/field/pose_guess.h"
#include "magsensor/field/pose_lm.h"
#include "magsensor/field/pose_record.h"

namespace velmora_magsensor {
namespace {

using Eigen::Vector3d;

/// Direction i of `count` that cover the sphere evenly, from the top down.
Vector3d fibonacci_direction(int i, int count) {
  // Heights are the middles of bands of equal height, which have equal area on a sphere: a count
  // of 4 gives 0.75, 0.25, -0.25 and -0.75.
  const double z = 1 - (2.0 * i + 1) / count;
  const double radius = std::sqrt(std::max(0.0, 1 - z * z));
  const double azimuth = 2 * std::numbers::pi * i / std::numbers::phi;
  return {radius * std::cos(azimuth), radius * std::sin(azimuth), z};
}

bool is_admissible(const Vector3d& output_mm, const AcquisitionOptions& options) {
  const double range_mm = output_mm.norm();
  return output_mm.z() < options.z_max_mm && output_mm.x() > options.x_min_mm && range_mm > options.r_min_mm &&
         range_mm < options.r_max_mm;
}

/// One measurement with its starts.
class Search {
 public:
  Search(const CouplingMatrix& measured, const ChannelModelParams& params, int fib_count)
      : scoring_(params, FieldUse::kScoring),
        refining_(params, FieldUse::kCandidateRefinement),
        setup_(fibonacci_start_candidates(scoring_, measured, fib_count)) {}

  const std::vector<Vector3d>& candidates() const { return setup_.candidates; }

  CoilPose start_at(const Vector3d& candidate) const { return guess_pose_at(scoring_, setup_.coupling, candidate); }

  PoseLmResult refine_candidate_pose(const Vector3d& candidate) const {
    return solve_pose_lm(refining_, setup_.coupling.corrected, start_at(candidate), kPoseLmOptionsAcquisition);
  }

  double cost(const CoilPose& pose) const { return coupling_cost(scoring_, setup_.coupling.corrected, pose); }

 private:
  // Must stay declared before the setup, whose initializer already uses it.
  FieldModel scoring_;
  FieldModel refining_;
  AcquisitionSetup setup_;
};

// Admissibility outranks cost: an admissible pose at 0.5 beats an inadmissible one at 0.1. On a
// tie the earlier pose stays.
bool is_better(const AcquisitionResult& a, const AcquisitionResult& b) {
  return a.admissible != b.admissible ? a.admissible : a.cost < b.cost;
}

}  // namespace

AcquisitionSetup fibonacci_start_candidates(const FieldModel& model, const CouplingMatrix& measured, int fib_count) {
  AcquisitionSetup setup{.coupling = correct_coupling(model, measured), .candidates = {}};
  if (setup.coupling.silent()) return setup;

  const double range = guess_range(model, rms_gain(model.gain), setup.coupling.energy);
  const Vector3d direction = guess_direction(model, setup.coupling);
  // Both ends of the axis become starts, so the sign of the guessed direction does not matter.
  setup.candidates = {range * direction, -range * direction};

  // The guessed range is too long for a transmitter whose moments are below 1, hence the inner shells.
  for (const double shell : {1.0, 0.6, 0.35}) {
    // With a range of 0.5 m and 16 directions the shells lie at 0.5, 0.3 and 0.175 m, 50 starts in
    // all. A count of 0 leaves the two axis guesses alone.
    for (int i = 0; i < fib_count; ++i)
      setup.candidates.emplace_back(shell * range * fibonacci_direction(i, fib_count));
  }
  return setup;
}

std::optional<AcquisitionResult> global_pose_search(const CouplingMatrix& measured, const ChannelModelParams& params,
                                                    const AcquisitionOptions& options) {
  const Search search(measured, params, options.fib_count);
  std::optional<AcquisitionResult> best;
  for (const Vector3d& candidate : search.candidates()) {
    const CoilPose pose = search.refine_candidate_pose(candidate).pose;
    const Vector3d output_mm = point_to_output_mm(params.T_pos_rigid, pose.position);
    const AcquisitionResult result{pose, output_mm, search.cost(pose), is_admissible(output_mm, options)};
    // A NaN cost taken as the first best would never lose to a later pose of equal admissibility,
    // since comparisons with it are false.
    if (std::isfinite(result.cost) && (!best || is_better(result, *best))) best = result;
  }
  return best;
}

double acquisition_cost_coarse(const CouplingMatrix& measured, const ChannelModelParams& params,
                               const AcquisitionOptions& options) {
  const Search search(measured, params, options.fib_count);
  double lowest = INFINITY;
  for (const Vector3d& candidate : search.candidates())
    lowest = std::min(lowest, search.cost(search.start_at(candidate)));
  return lowest;
}

double acquisition_cost_refined(const CouplingMatrix& measured, const ChannelModelParams& params) {
  const Search search(measured, params, /*fib_count=*/0);
  double lowest = INFINITY;
  // This is the cost that the solver reports for the refinement model, whereas the full search
  // scores its poses again with the scoring model.
  for (const Vector3d& candidate : search.candidates())
    lowest = std::min(lowest, search.refine_candidate_pose(candidate).cost);
  return lowest;
}

}  // namespace velmora_magsensor
