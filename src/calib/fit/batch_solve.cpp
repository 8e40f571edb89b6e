#include "calib/fit/batch_solve.h"

#include <algorithm>

namespace vx_calib {
namespace {

bool moves_finger(std::span<const KeyframeSolver> solvers, const vx_ik::FingerJoints& finger) {
  return std::ranges::any_of(
      solvers, [&](const KeyframeSolver& solver) { return std::ranges::count(solver.solved_q(), finger.distal) > 0; });
}

void place_unsolved_fingers(const CalibJointLayout& layout, std::span<const KeyframeSolver> solvers,
                            const JointVector* tabled, JointVector& q) {
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (moves_finger(solvers, layout.joints[finger])) continue;
    for (const int joint : layout.joints[finger].all) {
      if (finger == vx::kThumb) {
        q[joint] = 0;
      } else if (tabled != nullptr) {
        q[joint] = (*tabled)[joint];
      }
    }
  }
}

}  // namespace

JointTable batch_solve_keyframes(const CalibJointLayout& layout, std::span<KeyframeSolver> solvers,
                                 std::span<const CoilFrame> frames, const JointTable& q_table,
                                 const CalibIkConfig& config, const BatchOptions& options) {
  JointTable solved(frames.size());
  for (int i = 0; i < std::ssize(frames); ++i) {
    const JointVector* previous = options.warm_start && i > 0 ? &solved[i - 1] : nullptr;
    const JointVector* tabled = i < std::ssize(q_table) ? &q_table[i] : nullptr;
    const bool follows_previous = previous != nullptr && options.smooth && i >= options.n_anchor;

    const JointVector* start = follows_previous || tabled == nullptr ? previous : tabled;
    JointVector q_init = start != nullptr ? *start : JointVector::Zero();
    place_unsolved_fingers(layout, solvers, tabled, q_init);

    // The first frame of the motion starts from the last anchor, but is not drawn toward it.
    const JointVector* q_ref = follows_previous && i > options.n_anchor ? previous : nullptr;
    const int iterations = iterations_with_warmup(config, options.iterations, i);

    solved[i] = q_init;
    for (KeyframeSolver& solver : solvers) {
      const JointVector q = solver.solve_keyframe(frames[i], q_init, q_ref, iterations);
      for (const int joint : solver.solved_q()) solved[i][joint] = q[joint];
    }
  }
  return solved;
}

}  // namespace vx_calib
