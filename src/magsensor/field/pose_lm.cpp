/*
 * Fits a pose to a corrected measurement by damped least squares. `NormalEquations` holds the
 * linearisation at the last accepted pose; `solve_pose_lm` tries steps from there, keeps those
 * that lower the cost and adapts the damping. A rejected step costs one prediction but no new
 * Jacobian.
 */
#include "magsensor/field/pose_lm.h"

#include <Eigen/LU>
#include <algorithm>

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

using Step = Eigen::Matrix<double, 7, 1>;

class NormalEquations {
 public:
  explicit NormalEquations(const CouplingResidual& at)
      : jtj_(at.jacobian.transpose().lazyProduct(at.jacobian)),
        jtr_(at.jacobian.transpose().lazyProduct(at.residual)) {}

  Step solve(double damping) const {
    constexpr double kMinScale = 1e-12;
    // The floor gives some damping even to a parameter that the residual does not feel.
    Step scale = jtj_.diagonal().cwiseMax(kMinScale);
    // The residual does not change along q. With q near an axis, that axis' diagonal is therefore almost zero, and
    // damping it by itself would send the whole step along q, where normalising undoes it.
    scale.tail<4>().setConstant(scale.tail<4>().maxCoeff());

    Eigen::Matrix<double, 7, 7> damped = jtj_;
    damped.diagonal() += damping * scale;
    return -damped.partialPivLu().solve(jtr_);
  }

 private:
  Eigen::Matrix<double, 7, 7> jtj_;
  Step jtr_;
};

CoilPose moved_by(const CoilPose& pose, const Step& step) {
  // The step is added to the raw components because the Jacobian is by x, y, z and w.
  const Eigen::Quaterniond orientation(pose.orientation.coeffs() + step.tail<4>());
  return {pose.position + step.head<3>(), vx::normalized_or_identity(orientation)};
}

}  // namespace

PoseLmResult solve_pose_lm(const FieldModel& model, const CouplingMatrix& corrected, const CoilPose& start,
                           const PoseSolverOptions& options) {
  const CouplingResidual at_start = coupling_residual_jacobian(model, corrected, start);
  PoseLmResult result{.pose = start, .cost = at_start.residual.squaredNorm()};
  NormalEquations equations(at_start);
  double damping = options.initial_damping;

  while (!result.converged && result.iterations < options.max_iterations) {
    ++result.iterations;
    const Step step = equations.solve(damping);
    result.converged = step.norm() < options.step_tolerance;
    // A step below the tolerance ends the solve without being applied. NaN compares false with the
    // tolerance, so a step that is not finite needs its own test and leaves `converged` false.
    if (result.converged || !step.allFinite()) break;

    const CoilPose candidate = moved_by(result.pose, step);
    const double cost = coupling_cost(model, corrected, candidate);
    // A cost of NaN fails this test too and counts as a rejected step.
    if (cost < result.cost) {
      result.pose = candidate;
      result.cost = cost;
      result.converged = cost < options.cost_tolerance;
      damping = std::max(damping * options.damping_decrease, options.min_damping);
      equations = NormalEquations(coupling_residual_jacobian(model, corrected, candidate));
    } else {
      // The same equations are solved again with more damping, which shortens the step. With the
      // default options, 0.005 becomes 0.025 here, against 0.002 after an accepted step.
      damping = std::min(damping * options.damping_increase, options.max_damping);
    }
  }
  return result;
}

}  // namespace velmora_magsensor
