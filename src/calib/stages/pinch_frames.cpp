/*
 * Picks a few frames from the start of a pinch recording, gives the shift that a bias change
 * causes in prepared positions, and solves joint angles frame by frame, each solution serving the
 * next.
 */
#include "calib/stages/pinch_frames.h"

#include <algorithm>
#include <cmath>

#include "calib/data/frame_preparation.h"
#include "calib/fit/keyframe_plan.h"

namespace vx_calib {

CoilFrames select_pinch_frames(const CalibSession& session, const CalibIkConfig::Stage5& config) {
  const int window = leading_frame_count(session.monotonic_ns, session.n_frames(), config.duration_s);
  // With 2 s at 10 Hz and a cap of 15, the product 20 is cut to 15.
  const long long wanted =
      std::min<long long>(std::llround(config.duration_s * config.outer_hz), config.outer_max_frames);
  CoilFrames frames;
  // At least one frame is asked for, even when the product rounds to 0.
  for (const int frame : spread_evenly(window, static_cast<int>(std::max(wanted, 1LL)))) {
    frames.push_back(session.coils[frame]);
  }
  return frames;
}

Eigen::Vector3d tx_bias_shift(const CoilRotContext& context, double dx, double dy) {
  // The shift is linear in the bias, so callers pass only the change.
  return model_mirror(context.seed.side()) * (context.base_rotation * Eigen::Vector3d(dx, dy, 0));
}

JointTable stage5_solve_finger(KeyframeSolver& solver, const CoilFrames& frames, const CalibIkConfig& config,
                               const JointTable& initial) {
  const JointVector open_hand = JointVector::Zero();
  JointTable solved(frames.size());
  for (int k = 0; k < std::ssize(frames); ++k) {
    // The table has its full size from the start, so this pointer stays good while later rows are
    // written.
    const JointVector* previous = k > 0 ? &solved[k - 1] : nullptr;
    const JointVector& start = !initial.empty() ? initial[k] : previous != nullptr ? *previous : open_hand;
    const int iterations = iterations_with_warmup(config, config.stage5.pinch_iters, k);
    solved[k] = solver.solve_keyframe(frames[k], start, previous, iterations);
  }
  return solved;
}

}  // namespace vx_calib
