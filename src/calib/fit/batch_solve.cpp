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

// The motion need not begin anywhere near the last anchor. A fist is more than half a turn from the open hand, so from
// there the shorter way to an open finger's orientation is to curl on, which ends in a claw 5 cm off the coil. A start
// from the first anchor is taken instead where it does so much better that it must have found another minimum.
JointVector escape_false_minimum(KeyframeSolver& solver, const CoilFrame& frame, const JointVector& q,
                                 const JointVector& first_anchor, int iterations) {
  constexpr double kMaxMisfitShare = 0.25;
  const JointVector other = solver.solve_keyframe(frame, first_anchor, nullptr, iterations);
  return solver.coil_misfit(frame, other) < kMaxMisfitShare * solver.coil_misfit(frame, q) ? other : q;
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
    const bool opens_motion = follows_previous && i == options.n_anchor;
    const JointVector* q_ref = follows_previous && !opens_motion ? previous : nullptr;
    const int iterations = iterations_with_warmup(config, options.iterations, i);

    solved[i] = q_init;
    for (KeyframeSolver& solver : solvers) {
      JointVector q = solver.solve_keyframe(frames[i], q_init, q_ref, iterations);
      if (opens_motion) q = escape_false_minimum(solver, frames[i], q, solved[0], iterations);
      for (const int joint : solver.solved_q()) solved[i][joint] = q[joint];
    }
  }
  return solved;
}

}  // namespace vx_calib
