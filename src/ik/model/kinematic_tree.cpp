/*
 * Looks up joints and frames by name and works out where a tree's joints are in the world.
 * `Kinematics` stores a world pose and axis per joint, each derived from the stored pose of its
 * parent, so parents have to be moved first. Frame poses and Jacobians only read that state and
 * are as fresh as the last update. The tree is handed in at each call and must have the same
 * joints as the one the state was built from.
 */
#include "ik/model/kinematic_tree.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/errors.h"

namespace vx_ik {
namespace {

constexpr double kMinJointRangeRad = 1e-10;

// A linear search in which the first of equal names wins; code that runs often should keep the
// number.
std::optional<int> position_of(const std::vector<std::string>& names, std::string_view name) {
  const auto found = std::ranges::find(names, name);
  if (found == names.end()) return std::nullopt;
  return static_cast<int>(found - names.begin());
}

}  // namespace

std::optional<int> KinematicTree::joint_id(std::string_view name) const { return position_of(names_->joints, name); }

std::optional<int> KinematicTree::frame_id(std::string_view name) const { return position_of(names_->frames, name); }

// Name and frame are appended at the same index of their lists, which is what makes a number from
// `frame_id` valid for `frame`.
int KinematicTree::add_frame(std::string name, const Frame& frame) {
  auto names = std::make_shared<Names>(*names_);  // Copies of this tree keep the old ones.
  names->frames.push_back(std::move(name));
  frames_.push_back(frame);
  names_ = std::move(names);
  return frame_count() - 1;
}

int joint_q_index(const KinematicTree& tree, std::string_view name) {
  if (const auto id = tree.joint_id(name)) return *id;
  vx::fail("URDF missing joint: {}", name);
}

int find_frame(const KinematicTree& tree, std::string_view name) {
  if (const auto id = tree.frame_id(name)) return *id;
  vx::fail("URDF missing frame: {}", name);
}

JointBounds joint_bounds(const KinematicTree& tree) {
  JointBounds bounds{Eigen::VectorXd(tree.nq()), Eigen::VectorXd(tree.nq())};
  for (int id = 0; id < tree.nq(); ++id) {
    const Joint& joint = tree.joint(id);
    // Limits left at their defaults are both 0, which would lock the joint in a solver. Any equal
    // pair is opened in the same way: 0.3 and 0.3 become -π and π.
    const bool no_range = std::abs(joint.upper - joint.lower) < kMinJointRangeRad;
    bounds.lower[id] = no_range ? -std::numbers::pi : joint.lower;
    bounds.upper[id] = no_range ? std::numbers::pi : joint.upper;
  }
  return bounds;
}

Kinematics::Kinematics(const KinematicTree& tree) : joints_(tree.nq()) {
  // Ascending numbers put each parent before its children, so `move_joint` finds the parent's pose
  // already set.
  for (int id = 0; id < tree.nq(); ++id) move_joint(tree, id, 0.0);
}

void Kinematics::update(const KinematicTree& tree, const JointAngles& q) {
  if (q.size() != tree.nq()) vx::fail("Kinematics::update: q size mismatch");
  for (int id = 0; id < tree.nq(); ++id) move_joint(tree, id, q[id]);
}

// Joints off this chain keep their earlier poses, so frames that they carry do not follow q until
// they are updated too.
void Kinematics::update_chain(const KinematicTree& tree, const JointAngles& q, int frame) {
  move_with_ancestors(tree, tree.frame(frame).joint, q);
}

vx::RigidTransform Kinematics::frame_pose(const KinematicTree& tree, int frame) const {
  const auto& [joint, placement] = tree.frame(frame);
  return joint == kNoJoint ? placement : joints_[joint].pose * placement;
}

Twist Kinematics::jacobian_column(int joint, const Eigen::Vector3d& point) const {
  const auto& [pose, axis] = joints_[joint];
  Twist twist;
  // The linear part is the axis crossed with the arm from joint to point: an axis along z and a
  // point 0.1 m away along x give 0.1 along y.
  twist << axis.cross(point - pose.translation), axis;
  return twist;
}

void Kinematics::frame_jacobian(const KinematicTree& tree, int frame, Eigen::Ref<FrameJacobian> jacobian) const {
  const Eigen::Vector3d origin = frame_pose(tree, frame).translation;
  // Only the columns of joints that move the frame are written below; the others would keep the
  // caller's old values.
  jacobian.setZero();
  for_each_joint_moving(tree, frame, [&](int joint) { jacobian.col(joint) = jacobian_column(joint, origin); });
}

void Kinematics::move_joint(const KinematicTree& tree, int id, double angle) {
  const Joint& joint = tree.joint(id);
  const vx::RigidTransform at_zero =
      joint.parent == kNoJoint ? joint.placement : joints_[joint.parent].pose * joint.placement;
  JointState& state = joints_[id];
  state.pose.rotation.noalias() = at_zero.rotation * Eigen::AngleAxisd(angle, joint.axis).toRotationMatrix();
  state.pose.translation = at_zero.translation;
  // A turn about the axis leaves the axis where it is, so the rotation at angle zero is enough.
  state.axis.noalias() = at_zero.rotation * joint.axis;
}

// Climbs to the root first and moves the joints on the way back, again parent before child.
void Kinematics::move_with_ancestors(const KinematicTree& tree, int id, const JointAngles& q) {
  if (id == kNoJoint) return;
  move_with_ancestors(tree, tree.joint(id).parent, q);
  move_joint(tree, id, q[id]);
}

}  // namespace vx_ik
