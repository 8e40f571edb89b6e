// A fixed-base tree of revolute joints, its forward kinematics and its Jacobians. Metres and radians.
//
// Joints are numbered depth first, the children of a link in the order of their joints' names. A joint's number is
// also its place in the joint vector q, and a parent always comes before its children. Every joint and every link of
// the URDF has a frame of its name; a fixed joint is only a frame. "World" is the frame of the root link.
#pragma once

#include <Eigen/Core>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/pose.h"

namespace vx_ik {

/// In place of a joint's number: fixed to the world.
inline constexpr int kNoJoint = -1;

struct Joint {
  int parent = kNoJoint;
  vx::RigidTransform placement;                     ///< In the parent joint's frame, at an angle of zero.
  Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();  ///< Of unit length, in the joint's own frame.
  double lower = 0;
  double upper = 0;
};

struct Frame {
  int joint = kNoJoint;          ///< The joint that carries it.
  vx::RigidTransform placement;  ///< In that joint's frame.
};

/// Copies are cheap: they share the names.
class KinematicTree {
 public:
  /// Throws for a text that is not a URDF, or that has a joint which is neither revolute nor fixed. Prints nothing.
  static KinematicTree from_urdf(std::string_view text);

  int nq() const { return static_cast<int>(joints_.size()); }
  int frame_count() const { return static_cast<int>(frames_.size()); }

  /// Placements and limits may be edited at any time; a `Kinematics` sees them at its next update.
  Joint& joint(int id) { return joints_[id]; }
  const Joint& joint(int id) const { return joints_[id]; }
  Frame& frame(int id) { return frames_[id]; }
  const Frame& frame(int id) const { return frames_[id]; }

  std::optional<int> joint_id(std::string_view name) const;
  std::optional<int> frame_id(std::string_view name) const;

  /// Returns the new frame's number.
  int add_frame(std::string name, const Frame& frame);

 private:
  struct Names {
    std::vector<std::string> joints;
    std::vector<std::string> frames;
  };
  class UrdfReader;

  std::vector<Joint> joints_;
  std::vector<Frame> frames_;
  std::shared_ptr<const Names> names_ = std::make_shared<Names>();
};

/// The named joint's number, which is its place in q. Throws when there is none.
int joint_q_index(const KinematicTree& tree, std::string_view name);

/// The named frame's number. Throws when there is none.
int find_frame(const KinematicTree& tree, std::string_view name);

struct JointBounds {
  Eigen::VectorXd lower;
  Eigen::VectorXd upper;
};

/// The limits for a solver: the tree's own, but ±π for a joint that was given no range.
JointBounds joint_bounds(const KinematicTree& tree);

using JointAngles = Eigen::Ref<const Eigen::VectorXd>;

/// A velocity per unit of joint rate: linear, then angular, both in world axes.
using Twist = Eigen::Matrix<double, 6, 1>;
using FrameJacobian = Eigen::Matrix<double, 6, Eigen::Dynamic>;

/// Where the joints of one tree are in the world. Only the constructor allocates.
class Kinematics {
 public:
  /// At q = 0.
  explicit Kinematics(const KinematicTree& tree);

  /// Moves every joint. Throws unless q has `tree.nq()` entries.
  void update(const KinematicTree& tree, const JointAngles& q);

  /// Moves only the joints between the world and that frame, and reads only their entries of q.
  void update_chain(const KinematicTree& tree, const JointAngles& q, int frame);

  vx::RigidTransform frame_pose(const KinematicTree& tree, int frame) const;

  /// The column of `joint` in the Jacobian of a frame that it moves and whose origin is at `point`.
  Twist jacobian_column(int joint, const Eigen::Vector3d& point) const;

  /// 6 × nq, taken at the frame's origin; zero in the columns of the joints that do not move the frame.
  void frame_jacobian(const KinematicTree& tree, int frame, Eigen::Ref<FrameJacobian> jacobian) const;

 private:
  struct JointState {
    vx::RigidTransform pose;
    Eigen::Vector3d axis;
  };

  void move_joint(const KinematicTree& tree, int id, double angle);
  void move_with_ancestors(const KinematicTree& tree, int id, const JointAngles& q);

  std::vector<JointState> joints_;
};

/// Calls `visit(joint)` for every joint that moves the frame, from the frame toward the world.
template <typename Visitor>
void for_each_joint_moving(const KinematicTree& tree, int frame, Visitor visit) {
  for (int id = tree.frame(frame).joint; id != kNoJoint; id = tree.joint(id).parent) visit(id);
}

}  // namespace vx_ik
