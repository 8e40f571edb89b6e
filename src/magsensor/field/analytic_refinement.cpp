/*
 * Refits a tracked position with a fixed number of damped Gauss-Newton steps, letting the
 * orientation give way a little under a spring. The state carries the last position and a motion
 * fitted to recent ones, and their sum is where the next fit starts. Each accepted outcome feeds
 * that history, so one state must see the samples of a single coil in order. A track that jumps
 * away restarts the history, and a fit that strays from the track is replaced by it.
 */
#include "magsensor/field/analytic_refinement.h"

#include <Eigen/LU>

#include "geometry/so3.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using Vector6d = Eigen::Matrix<double, 6, 1>;
using Vector9d = Eigen::Matrix<double, 9, 1>;

constexpr size_t kMotionSamples = 5;

// Measured values, predictions and derivatives all pass through here, so their nine entries stay
// in the same order.
Vector9d flat(const CouplingMatrix& coupling) { return Eigen::Map<const Vector9d>(coupling.data()); }

/// The unknowns are the position, then a turn away from the given orientation in units of the axis weights.
class PositionFit {
 public:
  PositionFit(const RefineState& state, const CouplingMatrix& corrected, const Matrix3d& orientation)
      : model_(state.model), weights_(state.axis_weights), measured_(flat(corrected)), orientation_(orientation) {}

  Vector9d residual(const Vector6d& x) const {
    return flat(predict_coupling(model_, x.head<3>(), rotation(x))) - measured_;
  }

  /// One damped Gauss-Newton step. The turn is pulled towards zero as hard as the measurement pulls on it.
  Vector6d improved(const Vector6d& x) const {
    constexpr double kPositionDamping = 1e-3;
    const Vector9d r = residual(x);
    const Eigen::Matrix<double, 9, 6> j = jacobian(x, r);
    Eigen::Matrix<double, 6, 6> normal = j.transpose().lazyProduct(j);
    Vector6d gradient = j.transpose().lazyProduct(r);

    // The stiffness is the sum of the three turn curvatures: 2, 3 and 1 give 6, and the diagonal
    // becomes 8, 9 and 7. A zero axis weight empties its column, yet this term still holds that
    // turn at zero.
    const double stiffness = normal.diagonal().tail<3>().sum();
    // This damping only shortens the step. The gradient is left alone, so the solution does not
    // move.
    normal.diagonal().head<3>() *= 1 + kPositionDamping;
    normal.diagonal().tail<3>().array() += stiffness;
    // The spring acts on the whole turn from the given orientation, not just on this step. Without
    // this term small turns could add up over the iterations.
    gradient.tail<3>() += stiffness * x.tail<3>();
    return x - normal.partialPivLu().solve(gradient);
  }

 private:
  Matrix3d rotation(const Vector6d& x) const { return orientation_ * vx::so3_exp(weights_.cwiseProduct(x.tail<3>())); }

  Eigen::Matrix<double, 9, 6> jacobian(const Vector6d& x, const Vector9d& residual_at_x) const {
    constexpr double kDifferenceStepM = 1e-5;
    const Matrix3d fields_in_coil = tx_fields_at_point(model_, x.head<3>()) * rotation(x);
    Eigen::Matrix<double, 9, 6> j;
    for (int i = 0; i < 3; ++i) {
      j.col(i) = (residual(x + kDifferenceStepM * Vector6d::Unit(i)) - residual_at_x) / kDifferenceStepM;
      // Treats the coupling as fields, rotation, gain and mix multiplied in that order. The
      // derivative is exact at zero turn and close for small ones.
      j.col(3 + i) = weights_[i] * flat(fields_in_coil * vx::so3_hat(Vector3d::Unit(i)) * model_.gain * model_.mix);
    }
    return j;
  }

  // Held by reference, so the state must outlive the fit.
  const FieldModel& model_;
  Vector3d weights_;
  Vector9d measured_;
  Matrix3d orientation_;
};

/// The slope, per sample, of the least-squares line through the positions.
Vector3d fitted_motion(const std::vector<Vector3d>& positions) {
  Vector3d moment = Vector3d::Zero();
  double spread = 0;
  // Times are centred on zero, so the mean position drops out. Positions 0, 1 and 2 get times -1,
  // 0 and 1: moment 2 over spread 2 is a slope of 1. A single position has no spread and yields
  // zero motion.
  double time = -0.5 * static_cast<double>(positions.size() - 1);
  for (const Vector3d& position : positions) {
    moment += time * position;
    spread += time * time;
    time += 1;
  }
  return spread > 0 ? Vector3d(moment / spread) : Vector3d::Zero();
}

void advance_reference(RefineState& state, const Vector3d& position) {
  if (state.history.size() >= kMotionSamples) state.history.erase(state.history.begin());
  state.history.push_back(position);
  state.reference = position;
  state.motion = fitted_motion(state.history);
}

}  // namespace

RefineState::RefineState(const ChannelModelParams& params) : model(params, FieldUse::kAnalyticRefinement) {
  history.reserve(kMotionSamples);
}

RefinedPose refine_pose_analytic(RefineState& state, const CouplingMatrix& measured, const TrackResult& track,
                                 const Matrix3d& orientation) {
  RefinedPose result{.position = track.position, .axis = state.axis_weights};
  // The state is left untouched here, and the error of 0 in this result does not mean a perfect
  // fit.
  if (!track.valid || !measured.allFinite() || !track.position.allFinite()) return result;

  if (!state.reference || (track.position - *state.reference).norm() > state.reset_distance_m) {
    state.reference = track.position;
    state.motion.setZero();
    state.history.clear();
  }
  Vector6d x;
  x << *state.reference + state.motion, Vector3d::Zero();

  const CouplingMatrix corrected = correct_coupling(state.model, measured).corrected;
  const PositionFit fit(state, corrected, orientation);
  for (int i = 0; i < state.iterations; ++i) x = fit.improved(x);

  // A fit that has run away from the track is worth less than the track.
  const bool near_track = (x.head<3>() - track.position).norm() <= state.reset_distance_m;
  // A NaN position also ends up here, because its comparison with the limit is false.
  if (!near_track) x << track.position, Vector3d::Zero();

  advance_reference(state, x.head<3>());
  result.position = x.head<3>();
  result.error = fit.residual(x).norm() / corrected.norm();
  result.shift_m = (result.position - track.position).norm();
  return result;
}

}  // namespace velmora_magsensor
