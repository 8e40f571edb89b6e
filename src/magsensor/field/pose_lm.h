// Levenberg-Marquardt on a coil's position and quaternion. The quaternion is normalised after every step.
#pragma once

#include "magsensor/field/field_model.h"

namespace velmora_magsensor {

struct PoseSolverOptions {
  int max_iterations = 80;
  double step_tolerance = 1e-8;
  double cost_tolerance = 1e-12;
  double initial_damping = 0.005;
  double damping_increase = 5.0;  ///< After a rejected step.
  double damping_decrease = 0.4;  ///< After an accepted one.
  double min_damping = 1e-12;
  double max_damping = 1e12;
};

inline constexpr PoseSolverOptions kPoseLmOptionsFree{};
inline constexpr PoseSolverOptions kPoseLmOptionsLocked{.initial_damping = 0.001, .damping_decrease = 0.35};
inline constexpr PoseSolverOptions kPoseLmOptionsAcquisition{.max_iterations = 120};

struct PoseLmResult {
  CoilPose pose;  ///< The last accepted one; the start if no step was accepted.
  double cost;
  bool converged = false;  ///< A tolerance ended the solve, not the iteration limit or a step that was not finite.
  int iterations = 0;
};

PoseLmResult solve_pose_lm(const FieldModel& model, const CouplingMatrix& corrected, const CoilPose& start,
                           const PoseSolverOptions& options);

}  // namespace velmora_magsensor
