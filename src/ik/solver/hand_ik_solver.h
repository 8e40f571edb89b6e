// One frame of coil targets in, the hand's joint angles out.
//
// The Ceres problem is built once, over one bounded parameter block. Each solve re-weights its terms for the fingers'
// validity, pinch and disturbance, and takes a few trust-region steps from the previous frame's solution, and more
// while the coils are still far from their targets.
#pragma once

#include <ceres/evaluation_callback.h>
#include <ceres/iteration_callback.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <cstdint>

#include "base/fingers.h"
#include "geometry/pose.h"
#include "ik/model/hand_model.h"
#include "ik/solver/costs.h"
#include "ik/solver/disturb_blend.h"
#include "ik/solver/ik_config.h"
#include "ik/solver/pinch_controller.h"
#include "ik/solver/regularization_cost.h"
#include "ik/solver/smoothing_priors.h"

namespace vx_ik {

struct SolveResult {
  bool usable = false;
  uint32_t solve_ns = 0;  ///< The time spent in Ceres.
};

class HandIkSolver {
 public:
  /// The terms of the problem, which owns them. All but the coils' are null when the configuration has no use for them.
  struct Costs {
    CombinedCoilPoseCost* coil = nullptr;
    MultiTipDistanceCost* pinch = nullptr;
    NullSpacePullCost* reg_zero = nullptr;
    QRegularizationCost* reg_smooth = nullptr;
    SoftNegAngleCost* soft_neg = nullptr;
  };

  /// The model must outlive the solver. Throws for a configuration that cannot be solved with.
  HandIkSolver(HandModel& model, const IkConfig& config);
  HandIkSolver(const HandIkSolver&) = delete;
  HandIkSolver& operator=(const HandIkSolver&) = delete;

  /// Replaces q, the previous solution, with the new one and leaves the model there. Does nothing when no finger is
  /// valid. The targets of the valid fingers must be finite, or Ceres complains on standard error. Throws when pinch
  /// partners are configured and `pinch` is null or made for other partners.
  SolveResult solve(const vx::PerFinger<vx::Pose>& targets, const vx::PerFinger<bool>& valid, JointVector& q,
                    const PinchSolveInput* pinch);

  /// False when there is no such finger.
  bool set_finger_disturb(int finger, bool on);

  /// Once a frame, before the solve, with the time since the last frame. It also times the hand's motion.
  void update_disturb_blend(double dt_s);

  /// Throws when switched on without partners.
  void set_pinch_enabled(bool on);

  /// How many iterations the next solve takes at least, or at most when it may not go on: few when the last one ended
  /// near its targets, and few while a finger is disturbed.
  int iteration_limit() const;

  /// Whether a solve may go on past `iteration_limit` while the coils are not yet within `err_mm_converged` of their
  /// targets: not while a finger is disturbed.
  bool may_go_on() const;

  /// As the last solve weighted them.
  const Costs& costs() const { return costs_; }
  /// As the last solve used them.
  const ceres::Solver::Options& options() const { return options_; }

 private:
  /// Moves the model once per evaluation point, for all the terms that read it.
  class FkEvalCallback : public ceres::EvaluationCallback {
   public:
    FkEvalCallback(HandModel& model, const JointVector& q) : model_(model), q_(q) {}

    void PrepareForEvaluation(bool /*evaluate_jacobians*/, bool new_evaluation_point) override {
      if (new_evaluation_point) model_.update(q_);
    }

   private:
    HandModel& model_;
    const JointVector& q_;
  };

  /// Ends a solve at its iteration limit, unless it may go on and the coils are still far from their targets.
  class ConvergenceCheck : public ceres::IterationCallback {
   public:
    explicit ConvergenceCheck(HandIkSolver& solver) : solver_(solver) {}

    /// `valid` is null when the solve may not go on past `limit`.
    void begin(int limit, const vx::PerFinger<bool>* valid, const vx::PerFinger<vx::Pose>& targets);

    ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override;

   private:
    HandIkSolver& solver_;
    int limit_ = 0;
    const vx::PerFinger<bool>* valid_ = nullptr;
    const vx::PerFinger<vx::Pose>* targets_ = nullptr;
  };

  template <typename Cost, typename... Args>
  Cost* add_cost(const Args&... args);
  void build_problem();

  void weigh_pinch(const PinchSolveInput& pinch);
  void weigh_coils(const vx::PerFinger<bool>& valid, double thumb_factor);
  void weigh_zero_pull();
  void weigh_soft_limits();
  /// Where the fingers that the coils hold would be now if each joint went on at the speed of the last frame.
  JointVector predicted(const JointVector& q, const vx::PerFinger<bool>& valid) const;
  /// The solution that a solve started from, for the next prediction.
  void remember(const JointVector& q, const vx::PerFinger<bool>& valid);
  bool any_disturbed() const;
  /// From where the model puts the coil.
  double coil_error_mm(int finger, const vx::PerFinger<vx::Pose>& targets) const;
  double mean_coil_error_mm(const vx::PerFinger<vx::Pose>& targets, const vx::PerFinger<bool>& valid) const;

  HandModel& model_;
  IkConfig config_;
  SmoothingPriors priors_;
  vx::PerFinger<DisturbBlend> blends_;
  double last_coil_err_mm_ = 1e9;
  vx::PerFinger<double> last_finger_err_mm_ = {1e9, 1e9, 1e9, 1e9, 1e9};  ///< Of each coil after the last solve.
  double dt_s_ = 0;                                                       ///< From the last frame to this one.
  /// The solution before the last, whether the finger's coil counted for both, and the time between the two.
  struct History {
    JointVector q = JointVector::Zero();
    vx::PerFinger<bool> valid{};
    double dt_s = 0;
  } history_;
  vx::PerFinger<bool> last_valid_{};  ///< Of the last solve.
  Eigen::Matrix<double, 6 * vx::kFingerCount, VX_IK_NQ, Eigen::RowMajor> coil_jacobian_;
  Eigen::Matrix<double, 6 * vx::kFingerCount, 1> coil_residuals_;

  JointVector q_buf_ = JointVector::Zero();  ///< The parameter block. Ceres writes each evaluation point here.
  FkEvalCallback fk_callback_{model_, q_buf_};
  ceres::Problem problem_;
  ceres::Solver::Options options_;
  Costs costs_;
  ConvergenceCheck convergence_{*this};
};

}  // namespace vx_ik
