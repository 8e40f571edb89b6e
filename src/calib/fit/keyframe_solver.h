// Inverse kinematics on recorded frames: the inner level of every fit.
//
// Frames are prepared ones (calib/data/frame_preparation.h), in the frame of the hand model.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_frame.h"
#include "calib/fit/joint_table.h"

namespace vx_calib {

struct CalibModel;

struct KeyframeSolverSetup {
  std::vector<int> solve_fingers;                     ///< Their joints are free. All others are held where they start.
  bool smooth = false;                                ///< Whether a solve can be drawn toward a reference.
  std::optional<std::vector<int>> coil_fingers = {};  ///< The coils to follow, if not those of `solve_fingers`.
  bool zero_unsolved = false;                         ///< Hold the other joints at zero. A held thumb always is.
  bool unlock_abd_roll = false;                       ///< Without the priors that keep a finger straight and flat.
};

/// One least-squares problem, built once and solved for frame after frame. It reads the model at every solve, so the
/// model's geometry may change in between. The model must outlive it and stay where it is.
class KeyframeSolver {
 public:
  KeyframeSolver(const CalibModel& model, const CalibIkConfig& config, const KeyframeSolverSetup& setup);
  KeyframeSolver(KeyframeSolver&&) noexcept;
  ~KeyframeSolver();

  /// The last iterate, whether or not it has converged; the start, when the frame is not finite. `q_ref` may be null,
  /// and a negative limit stands for the configuration's `max_iters`.
  JointVector solve_keyframe(const CoilFrame& frame, const JointVector& q_init, const JointVector* q_ref,
                             int max_iterations);

  /// The indices of the free joints, ascending.
  const std::vector<int>& solved_q() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The first frames of a sequence start far from their solution, and get more iterations than the rest.
int iterations_with_warmup(const CalibIkConfig& config, int iterations, int position);

struct BatchOptions {
  int iterations = 0;
  int n_anchor = 0;        ///< So many leading frames are still poses, and no part of the motion.
  bool warm_start = true;  ///< Start a frame from the solution of the one before.
  bool smooth = true;      ///< With `warm_start`: also draw it toward that solution.
};

/// Solves the frames in order, with one solver for each finger or one for them all. `q_table` may be shorter than
/// `frames`; its rows are the starts of frames that get no warm start, and the pose of fingers that no solver moves.
JointTable batch_solve_keyframes(std::span<KeyframeSolver> solvers, std::span<const CoilFrame> frames,
                                 const JointTable& q_table, const CalibIkConfig& config, const BatchOptions& options);

}  // namespace vx_calib
