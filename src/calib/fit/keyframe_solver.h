// Inverse kinematics on recorded frames: the inner level of every fit.
//
// Frames are prepared ones (calib/data/frame_preparation.h), in the frame of the hand model.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_frame.h"
#include "calib/fit/joint_table.h"

namespace vx_calib {

struct CalibModel;

struct KeyframeSolverSetup {
  std::vector<int> solve_fingers;                     ///< At least one. All other joints are held where they start.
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

  /// The weighted sum of squares by which the coils that it follows miss those of `frame` at `q`.
  double coil_misfit(const CoilFrame& frame, const JointVector& q);

  /// The indices of the free joints, ascending.
  const std::vector<int>& solved_q() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The first frames of a sequence start far from their solution, and get more iterations than the rest.
int iterations_with_warmup(const CalibIkConfig& config, int iterations, int position);

}  // namespace vx_calib
