// One frame of coil targets in, the hand's joint angles out.
//
// The Ceres problem is built once, over one bounded parameter block. Each solve re-weights its terms for the fingers'
// validity, pinch and disturbance, and takes a few trust-region steps from the previous frame's solution, run on by the
// last speed of each finger that its coil holds, and more while a coil that the frame means to meet is still far and
// still coming nearer.
#pragma once

#include <ceres/evaluation_callback.h>
#include <ceres/iteration_callback.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <cstdint>
#include <optional>

#include "base/fingers.h"
#include "geometry/pose.h"
#include "ik/model/hand_model.h"
#include "ik/solver/coil_noise.h"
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
  int iterations = 0;     ///< Ceres' steps, taken or not.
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
  /// partners are configured and `pinch` is null or made for other partners. `sample_time_ns` is when the coils were
  /// measured, on any clock that does not go back; without it the smoothing does not look ahead.
  SolveResult solve(const vx::PerFinger<vx::Pose>& targets, const vx::PerFinger<bool>& valid, JointVector& q,
                    const PinchSolveInput* pinch, std::optional<uint64_t> sample_time_ns = std::nullopt);

  /// Puts the model back at q after a solve that an exception cut short. Nothing else may move the model.
  void move_model_to(const JointVector& q) { fk_callback_.move_to(q); }

  /// False when there is no such finger.
  bool set_finger_disturb(int finger, bool on);
  /// Whether the finger is marked disturbed now; false for a finger that does not exist.
  bool finger_disturbed(int finger) const;

  /// Once a frame, before the solve, with the time since the last frame.
  void update_disturb_blend(double dt_s);

  /// Throws when switched on without partners.
  void set_pinch_enabled(bool on);

  /// How many iterations the next solve takes at least, or at most when no finger may go on: few when the last one
  /// ended near its targets, and few while a finger is disturbed.
  int iteration_limit() const;

  /// As the last solve weighted them.
  const Costs& costs() const { return costs_; }
  /// As the last solve used them.
  const ceres::Solver::Options& options() const { return options_; }

 private:
  /// Moves the model once per evaluation point, for all the terms that read it, and knows where it stands.
  class FkEvalCallback : public ceres::EvaluationCallback {
   public:
    FkEvalCallback(HandModel& model, const JointVector& q) : model_(model), q_(q) {}

    void PrepareForEvaluation(bool /*evaluate_jacobians*/, bool new_evaluation_point) override {
      if (new_evaluation_point) move_to(q_);
    }

    /// Only when it stands elsewhere.
    void move_to(const JointVector& q) {
      if (at_ == q) return;
      model_.update(q);
      at_ = q;
    }

   private:
    HandModel& model_;
    const JointVector& q_;
    std::optional<JointVector> at_;
  };

  /// Ends a solve at its iteration limit, unless a finger whose coil the solve means to meet is still farther from it
  /// than the coils' noise, and the last step brought it nearer by more than that noise accounts for.
  class ContinuationCheck : public ceres::IterationCallback {
   public:
    explicit ContinuationCheck(HandIkSolver& solver) : solver_(solver) {}

    /// `judged`: the fingers that may ask for more iterations. After the targets are set.
    void begin(int limit, const vx::PerFinger<bool>& judged);

    ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override;

    /// Over the whole solve, by more than the coil's noise. Only for the judged fingers.
    bool came_nearer(int finger) const { return first_square_[finger] - square_[finger] > noise_square_[finger]; }

   private:
    /// How far each judged coil is from its target where Ceres stands, squared in m², and how much that fell with the
    /// step that took it there.
    void measure(bool first);
    bool wants_more() const;

    HandIkSolver& solver_;
    int limit_ = 0;
    vx::PerFinger<bool> judged_{};
    vx::PerFinger<double> noise_square_{};  ///< Of each coil's noise, in m².
    vx::PerFinger<double> met_square_{};    ///< Of a coil that counts as met.
    vx::PerFinger<double> first_square_{};
    vx::PerFinger<double> square_{};
    vx::PerFinger<double> fall_{};
  };

  /// What a solve was for.
  struct Sample {
    std::optional<uint64_t> time_ns;
    vx::PerFinger<bool> valid{};
  };

  template <typename Cost, typename... Args>
  Cost* add_cost(const Args&... args);
  void build_problem();

  void weigh_pinch(const PinchSolveInput& pinch);
  void weigh_coils(const vx::PerFinger<bool>& valid, double thumb_factor);
  /// What the coils tell of each finger's joints where the last solve ended, with this solve's weights: JᵀJ over them.
  /// Empty where the last solve did not weigh the coil.
  using CoilInformation = vx::PerFinger<std::optional<FingerMatrix>>;
  CoilInformation coils_information() const;
  std::optional<FingerMatrix> coil_information(int finger) const;
  /// The pull toward zero on the finger's joints, as its disturbance blends it.
  double zero_pull_weight(int finger) const;
  void weigh_zero_pull(const CoilInformation& information);
  void weigh_soft_limits();
  /// The fingers whose coils this solve means to meet in full: valid, undisturbed and not pulled by a pinch.
  vx::PerFinger<bool> fingers_to_meet(const vx::PerFinger<bool>& valid) const;
  bool pinched(int finger) const;
  bool at_a_limit(int finger, const JointVector& q) const;
  /// A finger whose coil is far, which the last solve did not bring nearer and left against a limit of its joints, can
  /// stay caught there for good: the solve steps along the limit and finds no way down. It starts anew from the
  /// neutral pose, on a frame that has its coil.
  void release_caught_fingers(const vx::PerFinger<bool>& valid, JointVector& q);
  /// Where the fingers that the coils hold would be at `time_ns` if each joint went on at the speed that it had
  /// between the last two samples.
  JointVector predicted(const JointVector& q, const vx::PerFinger<bool>& valid, std::optional<uint64_t> time_ns) const;
  /// Where the solve starts: where the look-ahead puts each finger of `to_meet` that its coil holds in every direction,
  /// since its speed is then the coil's own, and for the others where the last solve left them.
  /// Along a direction that a coil leaves open, such as a turn that the thumb's two roll joints share, the speed of the
  /// last solves is their own drift, which a start ahead would add once more; and a pinch moves a finger by more than
  /// its coil.
  void start_from(const JointVector& ahead, const vx::PerFinger<bool>& to_meet, const CoilInformation& information);
  /// The coil's `information` tells more of each direction of the finger's joints than the pull toward zero, of
  /// weight `w`, does.
  static bool held_by_coil(const FingerMatrix& information, double w);
  /// The solution that a solve started from, for the next prediction.
  void remember(const JointVector& q, const Sample& sample);
  bool any_disturbed() const;
  /// From where the model puts the coil.
  double coil_error_mm(int finger, const vx::PerFinger<vx::Pose>& targets) const;
  double mean_coil_error_mm(const vx::PerFinger<vx::Pose>& targets, const vx::PerFinger<bool>& valid) const;

  HandModel& model_;
  IkConfig config_;
  SmoothingPriors priors_;
  vx::PerFinger<DisturbBlend> blends_;
  CoilNoise coil_noise_;
  double last_coil_err_mm_ = 1e9;
  vx::PerFinger<double> last_finger_err_mm_ = {1e9, 1e9, 1e9, 1e9, 1e9};  ///< Of each coil after the last solve.
  Sample last_sample_;                          ///< Of the last solve, whose solution the next one starts from.
  Sample sample_before_;                        ///< Of the solve before it,
  JointVector q_before_ = JointVector::Zero();  ///< and its solution.
  vx::PerFinger<bool> caught_{};                ///< For `release_caught_fingers`.

  JointVector q_buf_ = JointVector::Zero();  ///< The parameter block. Ceres writes each evaluation point here.
  FkEvalCallback fk_callback_{model_, q_buf_};
  ceres::Problem problem_;
  ceres::Solver::Options options_;
  ceres::Solver::Summary summary_;  ///< Of the last solve. A new one would allocate its message on every solve.
  Costs costs_;
  ContinuationCheck continuation_{*this};
};

}  // namespace vx_ik
