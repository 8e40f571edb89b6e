#include "calib/stages/pinch_search.h"

#include <algorithm>
#include <span>

#include "base/errors.h"
#include "calib/data/frame_preparation.h"
#include "calib/stages/pinch_score.h"

namespace vx_calib {
namespace {

constexpr double kNothingM = 1e-15;
constexpr double kDistinctM = 1e-12;

/// A finger's transmitter bias in x and y, and its coil's shift along the bone in z. Metres.
using Correction = Eigen::Vector3d;

bool differ(const Correction& a, const Correction& b, double tolerance) {
  return ((a - b).array().abs() > tolerance).any();
}

std::vector<double> bias_grid(const CalibIkConfig::Stage5& config) {
  const double box = config.tx_bias_box_m();
  const int n = config.tx_bias_grid_n;
  if (!(box >= 0)) vx::fail("calib_ik_config [stage5] tx_bias_xy_box_mm must be >= 0");
  if (n <= 1 || box <= kNothingM) return {0.0};
  std::vector<double> grid(n);
  for (int i = 0; i < n; ++i) grid[i] = i * (2 * box) / (n - 1) - box;
  return grid;
}

/// Tries corrections for one finger. Each is solved from, and measured against, the finger's state at construction.
class CorrectionSearch {
 public:
  CorrectionSearch(PinchFit& fit, int finger)
      : fit_(fit),
        finger_(finger),
        pinches_(finger == vx::kThumb ? std::span(fit.pinches)
                                      : std::span(fit.pinches).subspan(finger - vx::kIndex, 1)) {
    base_.correction << fit.tx_bias_m[finger].head<2>(), fit.geometry.coil_delta[finger].z();
    for (PinchFit::Pinch& pinch : pinches_) {
      CoilFrames frames = prepare_frames(pinch.measured, fit.context, fit.tx_bias_m);
      JointTable q = stage5_solve_finger(pinch.solver, frames, fit.config, pinch.q);
      base_.sets.push_back({pinch.partner, std::move(frames), std::move(q)});
    }
    base_.score = pinch_tip_gap(fit.model, base_.sets, fit.config.stage5);
    if (!fit.start_coil_rmse_m[finger]) fit.start_coil_rmse_m[finger] = base_.score.coil_rmse;
    best_ = base_;
  }

  const Correction& start() const { return base_.correction; }

  /// Without a frame that is a pinch there is nothing to judge a correction by.
  bool engaged() const { return base_.score.engaged > 0; }

  void try_correction(const Correction& correction) {
    if (!differ(correction, start(), kNothingM)) return;
    const CalibIkConfig::Stage5& config = fit_.config.stage5;
    set_coil_z(correction.z());
    const Eigen::Vector3d shift =
        tx_bias_shift(fit_.context, correction.x() - start().x(), correction.y() - start().y());

    Trial trial{.correction = correction, .sets = base_.sets};
    for (size_t i = 0; i < pinches_.size(); ++i) {
      PinchFrameSet& set = trial.sets[i];
      for (CoilFrame& frame : set.frames) frame[finger_].position += shift;
      set.q = stage5_solve_finger(pinches_[i].solver, set.frames, fit_.config, set.q);
      // One pinch that opens rules the correction out, so the thumb's other pinches need not be solved.
      if (opens_a_pinch(pinch_tip_gap(fit_.model, {&set, 1}, config), base_.score)) return;
    }

    trial.score = pinch_tip_gap(fit_.model, trial.sets, config);
    if (acceptable(trial.score, base_.score, *fit_.start_coil_rmse_m[finger_], config) && improves_on_best(trial)) {
      best_ = std::move(trial);
    }
  }

  /// Writes the best correction and its joint angles into the fit. Returns whether it is other than the start.
  bool finish() {
    set_coil_z(best_.correction.z());
    fit_.tx_bias_m[finger_].head<2>() = best_.correction.head<2>();
    for (size_t i = 0; i < pinches_.size(); ++i) pinches_[i].q = std::move(best_.sets[i].q);
    return differ(best_.correction, start(), kDistinctM);
  }

 private:
  struct Trial {
    Correction correction;
    std::vector<PinchFrameSet> sets;
    PinchScore score = {};
  };

  /// A correction that moves farther than the best so far has to pay for it with a gain beyond the noise; one that
  /// moves less may cost as much.
  bool improves_on_best(const Trial& trial) const {
    const CalibIkConfig::Stage5& config = fit_.config.stage5;
    if (!differ(best_.correction, start(), kNothingM) || clearly_lower(trial.score, best_.score, config)) return true;
    const auto move = [&](const Trial& of) { return (of.correction - start()).norm(); };
    return move(trial) < move(best_) && !clearly_lower(best_.score, trial.score, config);
  }

  void set_coil_z(double z) {
    double& present = fit_.geometry.coil_delta[finger_].z();
    if (present == z) return;
    present = z;
    apply_finger_geometry(fit_.model, fit_.geometry, finger_);
  }

  PinchFit& fit_;
  int finger_;
  std::span<PinchFit::Pinch> pinches_;  // Those that the finger takes part in.
  Trial base_;
  Trial best_;
};

void try_neighbourhood(CorrectionSearch& search, const CalibIkConfig::Stage5& config, CancelFlag cancel) {
  const double box = config.tx_bias_box_m();
  const double half_step = config.tx_bias_grid_n >= 2 ? box / (config.tx_bias_grid_n - 1) : 0.0;
  const double z_max = config.coil_z_max_m;
  const std::vector<double> xs = clamped_neighbours(search.start().x(), -box, box, half_step);
  const std::vector<double> ys = clamped_neighbours(search.start().y(), -box, box, half_step);

  for (const double z : clamped_neighbours(search.start().z(), -z_max, z_max, 0.5 * z_max)) {
    throw_if_cancelled(cancel);
    for (const double x : xs) {
      for (const double y : ys) search.try_correction({x, y, z});
    }
  }
  throw_if_cancelled(cancel);
}

}  // namespace

PinchFit::PinchFit(std::string_view urdf_uri, const CoilRotContext& start, std::array<CoilFrames, 4> measured,
                   const CalibIkConfig& settings)
    : config(settings),
      context(start),
      geometry(normalise_seed_bones(start)),
      model(build_calib_model(urdf_uri, geometry)) {
  for (const int partner : kFourFingers) {
    CoilFrames& frames = measured[partner - vx::kIndex];
    // The first solve of the first pinch goes from frame to frame. The others start every frame from the open hand.
    JointTable q(partner == vx::kIndex ? 0 : frames.size(), JointVector::Zero());
    const KeyframeSolverSetup setup{.solve_fingers = {vx::kThumb, partner}, .smooth = true, .unlock_abd_roll = true};
    pinches.push_back({partner, std::move(frames), KeyframeSolver(model, config, setup), std::move(q)});
  }
}

void stage5_tx_bias_search(PinchFit& fit, int finger, CancelFlag cancel) {
  const std::vector<double> grid = bias_grid(fit.config.stage5);
  throw_if_cancelled(cancel);
  CorrectionSearch search(fit, finger);
  if (search.engaged()) {
    for (const double x : grid) {
      for (const double y : grid) {
        throw_if_cancelled(cancel);
        search.try_correction({x, y, search.start().z()});
      }
    }
  }
  search.finish();
}

bool stage5_coil_z_search(PinchFit& fit, CancelFlag cancel) {
  bool changed = false;
  for (const int finger : kFourFingers) {
    throw_if_cancelled(cancel);
    CorrectionSearch search(fit, finger);
    if (search.engaged()) try_neighbourhood(search, fit.config.stage5, cancel);
    changed |= search.finish();
  }
  return changed;
}

std::vector<double> clamped_neighbours(double centre, double lo, double hi, double half_step) {
  const auto clamped = [&](double value) { return std::min(hi, std::max(lo, value)); };
  centre = clamped(centre);
  if (half_step <= kNothingM || hi <= lo + kNothingM) return {centre};

  std::vector<double> values = {clamped(centre - half_step)};
  for (const double value : {centre, clamped(centre + half_step)}) {
    if (value - values.back() > kDistinctM) values.push_back(value);
  }
  return values;
}

}  // namespace vx_calib
