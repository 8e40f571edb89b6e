// The frames of the pinch recordings, and the joint angles that follow them.
#pragma once

#include <Eigen/Core>

#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_rot_context.h"
#include "calib/data/session.h"
#include "calib/fit/joint_table.h"
#include "calib/fit/keyframe_solver.h"

namespace vx_calib {

/// The thumb against one partner finger.
struct PinchFrameSet {
  int partner = vx::kIndex;
  CoilFrames frames;  ///< Prepared, in time order.
  JointTable q;       ///< A row for each frame.
};

/// A few frames, evenly spread over the first seconds of a session that is not empty.
CoilFrames select_pinch_frames(const CalibSession& session, const CalibIkConfig::Stage5& config);

/// How far a coil's prepared positions move when its transmitter bias grows by (dx, dy, 0).
Eigen::Vector3d tx_bias_shift(const CoilRotContext& context, double dx, double dy);

/// Solves the frames in order, each drawn toward the one before if the solver smooths. A frame starts from its row of
/// `initial`; if that is empty, from the solution before it. The solve follows the coils and knows nothing of the
/// pinch.
JointTable stage5_solve_finger(KeyframeSolver& solver, const CoilFrames& frames, const CalibIkConfig& config,
                               const JointTable& initial);

}  // namespace vx_calib
