// One frame of coil targets in, the hand's joint angles out.
//
// The Ceres problem is built once, over one bounded parameter block. Each solve re-weights its terms for the fingers'
// validity, pinch and disturbance, and takes a few trust-region steps from the previous frame's solution.
#pragma once

#include <ceres/evaluation_callback.h>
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
    QRegularizationCost* reg_zero = nullptr;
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

  /// Once a frame, before the solve.
  void update_disturb_blend(double dt_s);

  /// Throws when switched on without partners.
  void set_pinch_enabled(bool on);

  /// How many iterations the next solve may take: few when the last one ended near its targets, and few while a finger
  /// is disturbed.
  int iteration_limit() const;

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

  template <typename Cost, typename... Args>
  Cost* add_cost(const Args&... args);
  void build_problem();

  void weigh_pinch(const PinchSolveInput& pinch);
  void weigh_coils(const vx::PerFinger<bool>& valid, double thumb_factor);
  void weigh_zero_pull();
  void weigh_soft_limits();
  double mean_coil_error_mm(const vx::PerFinger<vx::Pose>& targets, const vx::PerFinger<bool>& valid) const;

  HandModel& model_;
  IkConfig config_;
  SmoothingPriors priors_;
  vx::PerFinger<DisturbBlend> blends_;
  double last_coil_err_mm_ = 1e9;

  JointVector q_buf_ = JointVector::Zero();  ///< The parameter block. Ceres writes each evaluation point here.
  FkEvalCallback fk_callback_{model_, q_buf_};
  ceres::Problem problem_;
  ceres::Solver::Options options_;
  Costs costs_;
};

}  // namespace vx_ik
