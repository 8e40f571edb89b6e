// The pull toward where the last frames put the hand, with what is known of a hand's anatomy folded into it.
//
// Two quadratic pulls on one joint add up to a single pull toward their weighted mean, so the priors need no residuals
// of their own: they change the weights and references of the smoothing term.
#pragma once

#include <Eigen/Core>

#include "base/fingers.h"
#include "ik/model/hand_model.h"
#include "ik/solver/disturb_blend.h"
#include "ik/solver/ik_config.h"
#include "ik/solver/regularization_cost.h"

namespace vx_ik {

/// Each joint's residual scale in the pull toward the previous q, for the quadratic weight `w`. A flexible joint is
/// pulled less. Throws when the table names a joint that the model lacks.
Eigen::VectorXd joint_flexibility_weights(const HandModel& model, const JointFlexibility& flexibility, double w);

class SmoothingPriors {
 public:
  /// Throws when the model lacks a joint of the hand.
  SmoothingPriors(const HandModel& model, const IkConfig& config);

  const Eigen::VectorXd& base_weights() const { return base_weights_; }
  const FingerJoints& joints(int finger) const { return joints_[finger]; }

  /// Rewrites the smoothing term for a solve that starts from q: a pull toward `reference`, where the hand is expected
  /// to be by now, with the anatomy's priors folded in. A finger held at the start of a disturbance is held at q.
  void refresh(const JointVector& q, const JointVector& reference, const vx::PerFinger<DisturbBlend>& blends,
               RegularizationCost& smoothing) const;

 private:
  void add_fist_pose(const FingerJoints& joints, const DisturbBlend& blend, const JointVector& q,
                     RegularizationCost& smoothing) const;
  void add_curl(const FingerJoints& joints, const DisturbBlend& blend, const JointVector& q,
                RegularizationCost& smoothing) const;
  void hold_finger(const FingerJoints& joints, double progress, const JointVector& q,
                   RegularizationCost& smoothing) const;

  FistPose fist_pose_;
  DisturbConfig disturb_;
  Eigen::VectorXd base_weights_;
  Eigen::VectorXd q_upper_;
  vx::PerFinger<FingerJoints> joints_;
};

}  // namespace vx_ik
