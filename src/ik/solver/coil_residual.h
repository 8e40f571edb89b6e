// How far one coil frame of the model is from its target. Tracking and calibration both minimise this:
//   r = [ w_p·(p − p_target) ;  w_r·log(R_targetᵀ·R) ]
#pragma once

#include <Eigen/Core>
#include <cmath>

#include "geometry/pose.h"
#include "ik/model/kinematic_tree.h"

namespace vx_ik {

/// The factor of a residual whose square is to count `weight` times. A weight of 0 or less switches it off.
inline double residual_scale(double weight) { return weight > 0 ? std::sqrt(weight) : 0.0; }

/// The pose in the form that `CoilResidual` takes. A quaternion that is nearly zero stands for the identity.
vx::RigidTransform coil_target(const vx::Pose& pose);

/// w_p and w_r. Where one is not positive, its three rows are zero whatever the target holds.
struct CoilScales {
  double position = 0;
  double rotation = 0;
};

/// The residual at one evaluation point. It refers to the tree and the kinematics, and allocates nothing.
class CoilResidual {
 public:
  using Vector = Eigen::Matrix<double, 6, 1>;
  using Jacobian = Eigen::Matrix<double, 6, Eigen::Dynamic, Eigen::RowMajor>;  ///< In Ceres' layout.

  /// `kinematics` must be current for the joints that move `coil_frame`.
  CoilResidual(const KinematicTree& tree, const Kinematics& kinematics, int coil_frame,
               const vx::RigidTransform& target, CoilScales scales);

  const Vector& value() const { return value_; }
  /// Of the coil frame, in the world.
  const Eigen::Vector3d& position() const { return position_; }

  /// Calls `visit(joint, column)` with ∂r/∂q[joint] for every joint that moves the coil. All other columns are zero.
  template <typename Visitor>
  void for_each_column(Visitor visit) const {
    const Eigen::Matrix3d from_angular = rotation_rows();
    for_each_joint_moving(tree_, coil_frame_, [&](int joint) {
      const Twist twist = kinematics_.jacobian_column(joint, position_);
      Vector column;
      column << scales_.position * twist.head<3>(), from_angular * twist.tail<3>();
      visit(joint, column);
    });
  }

 private:
  /// Takes the frame's angular velocity in the world to the rate of the last three rows.
  Eigen::Matrix3d rotation_rows() const;

  const KinematicTree& tree_;
  const Kinematics& kinematics_;
  int coil_frame_;
  CoilScales scales_;
  Eigen::Matrix3d target_rotation_;
  Eigen::Vector3d position_;
  Eigen::Vector3d rotation_error_ = Eigen::Vector3d::Zero();
  Vector value_ = Vector::Zero();
};

}  // namespace vx_ik
