// Joint angles for a whole sequence of frames.
#pragma once

#include <span>

#include "calib/fit/calib_model.h"
#include "calib/fit/keyframe_solver.h"

namespace vx_calib {

struct BatchOptions {
  int iterations = 0;
  int n_anchor = 0;        ///< So many leading frames are still poses, and no part of the motion.
  bool warm_start = true;  ///< Start a frame from the solution of the one before.
  bool smooth = true;      ///< With `warm_start`: in the motion, also draw it toward that solution.
};

/// Solves the frames in order, with one solver for each finger or one for them all. `q_table` may be shorter than
/// `frames`. Its rows are the starts of the frames that are not smoothed, and the pose of the fingers that no solver
/// moves; a thumb that none moves is at zero. The motion may begin at the first anchor's pose as well as at the last's.
JointTable batch_solve_keyframes(const CalibJointLayout& layout, std::span<KeyframeSolver> solvers,
                                 std::span<const CoilFrame> frames, const JointTable& q_table,
                                 const CalibIkConfig& config, const BatchOptions& options);

}  // namespace vx_calib
