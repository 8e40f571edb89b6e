// The residuals of a keyframe solve, beside the regulariser that the tracker shares.
//
// Each has one parameter block x, the n joints that the solve moves, and an analytic Jacobian. A `scale` multiplies the
// residual, so it is the square root of a configured weight.
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "calib/data/calib_ik_config.h"
#include "calib/fit/calib_model.h"
#include "ik/solver/coil_residual.h"

namespace vx_calib {

/// r = gradient·x + offset.
class LinearCost : public ceres::CostFunction {
 public:
  /// Zero for every x.
  explicit LinearCost(int n);

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override;

  double offset = 0.0;

 protected:
  Eigen::VectorXd gradient_;
};

/// Draws x[index] toward zero.
class ScalarPriorCost : public LinearCost {
 public:
  ScalarPriorCost(int n, int index, double scale);
};

/// A finger's last joint, x[dip], bends along with its middle joint, x[pip].
class CoupleCost : public LinearCost {
 public:
  CoupleCost(int n, int pip, int dip, double scale);
};

/// Some of the model's joint angles, as one block of a problem: those of `joints`, in that order.
class AngleBlock {
 public:
  explicit AngleBlock(std::vector<int> joints = {});

  int size() const { return static_cast<int>(joints_.size()); }
  const std::vector<int>& joints() const { return joints_; }

  /// The place of the model's `joint` in the block; -1 where the block does not hold it.
  int place(int joint) const { return places_[joint]; }

  /// The model's joint vector, with the block's `values` in their places and every other joint at zero.
  JointVector joint_vector(const double* values) const;

 private:
  std::vector<int> joints_;
  std::array<int, vx_ik::VX_IK_NQ> places_;
};

/// One coil of the model against its measured pose: three rows of position, three of orientation.
class CoilPoseCost : public ceres::CostFunction {
 public:
  /// `solved_q` says which joints of the model x stands for.
  CoilPoseCost(const CalibModel& model, int finger, std::vector<int> solved_q, vx_ik::CoilScales scales);

  /// To be called before each solve, and after any change to the model. The joints outside x stay as in `q`.
  void start(const CoilFrame& frame, const JointVector& q);

  /// At the point last evaluated, which after `start` is its `q`.
  double squared_residual() const { return last_.residual.squaredNorm(); }

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override;

 private:
  // Ceres asks for most points three times: in its line search, to judge the step, and to linearise there.
  struct Evaluation {
    JointVector q;
    vx_ik::Kinematics kinematics;
    vx_ik::CoilResidual::Vector residual;
    vx_ik::CoilResidual::Jacobian jacobian;
  };

  void evaluate_at_last_q() const;

  const CalibModel& model_;
  int finger_;
  AngleBlock solved_;
  vx_ik::CoilScales scales_;
  vx::RigidTransform target_;
  mutable Evaluation last_;
};

/// Costs of the one block x, evaluated as one residual block: their rows follow each other in the order added. Ceres's
/// work for each block is then done once for them all, which for the small priors outweighs their own arithmetic.
class StackedCost : public ceres::CostFunction {
 public:
  explicit StackedCost(int n);

  /// Takes ownership of `cost`, whose block must be x. Only before the stack is added to a problem.
  template <typename Cost>
  Cost* add(Cost* cost) {
    parts_.emplace_back(cost);
    set_num_residuals(num_residuals() + cost->num_residuals());
    return cost;
  }

  bool empty() const { return parts_.empty(); }

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override;

 private:
  std::vector<std::unique_ptr<ceres::CostFunction>> parts_;
};

/// What keeps one of the four fingers as a hand holds it, over an x of n joints: its last joint bends along with the
/// middle one and, unless `unlock_abd_roll`, its abduction and roll are drawn toward zero. `place` gives a joint's
/// place in x. The caller's problem takes ownership.
std::vector<ceres::CostFunction*> anatomical_priors(const CalibIkConfig::InnerIk& config,
                                                    const vx_ik::FingerJoints& joints, int n,
                                                    const std::function<int(int)>& place, bool unlock_abd_roll);

}  // namespace vx_calib
