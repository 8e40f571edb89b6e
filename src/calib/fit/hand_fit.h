// What the outer level of a fit works on. It proposes a geometry, lets the inner level solve the joint angles again,
// and keeps the geometry if the model's coils then lie closer to the measured ones.
#pragma once

#include <string_view>

#include "calib/data/calib_ik_config.h"
#include "calib/fit/calib_model.h"
#include "calib/fit/keyframe_plan.h"
#include "calib/fit/keyframe_solver.h"
#include "calib/fit/outer_phase.h"

namespace vx_calib {

/// The best geometry so far, and the frames that it explains. Solvers refer to its model, so it stays where it is.
struct HandFit {
  HandFit(std::string_view urdf_uri, const CalibGeometry& start, CoilFrames window, const CalibIkConfig& settings);
  HandFit(const HandFit&) = delete;
  HandFit& operator=(const HandFit&) = delete;

  CalibIkConfig config;
  CalibGeometry geometry;
  CalibModel model;  ///< A search tries its candidates in it, and leaves it holding `geometry`.
  CoilFrames frames;
  JointTable q_table;  ///< A row for each frame, once the window has been solved.
};

/// One finger's part in a fit.
struct FingerFit {
  FingerFit(const HandFit& fit, int which, Keyframes planned);

  int finger;
  Keyframes keyframes;
  Keyframes subset;       ///< Those on which candidates are compared.
  KeyframeSolver solver;  ///< Without smoothing: keyframes are far apart in time.
  FingerOuterState state;
};

/// The setup of a solver that moves this finger alone.
KeyframeSolverSetup single_finger_setup(int finger, bool smooth);

JointTable q_rows_for_frames(const JointTable& q_table, const Keyframes& keyframes);

/// The rows of `q_table` at the keyframes, solved again for the geometry that the model now has.
JointTable solve_keyframes_again(const HandFit& fit, KeyframeSolver& solver, const Keyframes& keyframes,
                                 const JointTable& q_table, int iterations);

}  // namespace vx_calib
