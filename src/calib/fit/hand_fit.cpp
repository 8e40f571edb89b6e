/*
 * Sets up the state of a fit and solves chosen keyframes again. A `HandFit` builds its model from
 * the start geometry, and each `FingerFit` then makes its solver from that model and
 * configuration.
 */
#include "calib/fit/hand_fit.h"

namespace vx_calib {

HandFit::HandFit(std::string_view urdf_uri, const CalibGeometry& start, CoilFrames window,
                 const CalibIkConfig& settings)
    : config(settings), geometry(start), model(build_calib_model(urdf_uri, start)), frames(std::move(window)) {}

// `planned` is moved from, so the subset is taken from the member `keyframes`, which must stay
// declared before it.
FingerFit::FingerFit(const HandFit& fit, int which, Keyframes planned)
    : finger(which),
      keyframes(std::move(planned)),
      subset(inner_frame_subset(keyframes)),
      solver(fit.model, fit.config, single_finger_setup(finger, false)),
      state(fit.geometry.s_f[finger]) {}

KeyframeSolverSetup single_finger_setup(int finger, bool smooth) {
  // The thumb is fitted on a recording of its own, in which the other fingers are never solved.
  return {.solve_fingers = {finger}, .smooth = smooth, .zero_unsolved = finger == vx::kThumb};
}

JointTable q_rows_for_frames(const JointTable& q_table, const Keyframes& keyframes) {
  JointTable rows;
  rows.reserve(keyframes.size());
  // `at` throws if the table has no row for the frame, as before the window is solved.
  for (const Keyframe& keyframe : keyframes) rows.push_back(q_table.at(keyframe.frame));
  return rows;
}

JointTable solve_keyframes_again(const HandFit& fit, KeyframeSolver& solver, const Keyframes& keyframes,
                                 const JointTable& q_table, int iterations) {
  JointTable rows = q_rows_for_frames(q_table, keyframes);
  for (size_t k = 0; k < keyframes.size(); ++k) {
    // Each keyframe starts from its own earlier row, not from its neighbour's solution.
    rows[k] = solver.solve_keyframe(fit.frames[keyframes[k].frame], rows[k], nullptr, iterations);
  }
  return rows;
}

}  // namespace vx_calib
