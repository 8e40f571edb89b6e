// `KinematicTree::from_urdf`: all that knows of urdfdom.
#include <console_bridge/console.h>
#include <urdf_parser/urdf_parser.h>

#include <algorithm>
#include <mutex>

#include "base/errors.h"
#include "ik/model/kinematic_tree.h"

namespace vx_ik {
namespace {

/// urdfdom complains through console_bridge, whose one handler belongs to the host and by default writes to standard
/// error. While this lives nothing reaches it. Swapping the handler would lose the one that the host means to restore.
class SilentConsole {
 public:
  SilentConsole() { console_bridge::setLogLevel(console_bridge::CONSOLE_BRIDGE_LOG_NONE); }
  ~SilentConsole() { console_bridge::setLogLevel(hosts_level_); }

 private:
  static inline std::mutex mutex_;  // Or a second thread would take the silence for the host's level.
  std::lock_guard<std::mutex> lock_{mutex_};
  console_bridge::LogLevel hosts_level_ = console_bridge::getLogLevel();
};

urdf::ModelInterfaceSharedPtr parse_silently(std::string_view text) {
  const SilentConsole silence;
  return urdf::parseURDF(std::string(text));
}

Eigen::Vector3d to_eigen(const urdf::Vector3& v) { return {v.x, v.y, v.z}; }

vx::RigidTransform to_transform(const urdf::Pose& pose) {
  const urdf::Rotation& r = pose.rotation;
  return {Eigen::Quaterniond(r.w, r.x, r.y, r.z).toRotationMatrix(), to_eigen(pose.position)};
}

void require_supported(const urdf::Joint& joint) {
  if (joint.type == urdf::Joint::FIXED || joint.type == urdf::Joint::REVOLUTE) return;
  // The other kinds take more than one coordinate; a continuous joint counts as a sine and a cosine.
  const bool slides = joint.type == urdf::Joint::PRISMATIC;
  vx::fail("joint {} {}", joint.name, slides ? "is not revolute" : "nq!=1");
}

}  // namespace

class KinematicTree::UrdfReader {
 public:
  explicit UrdfReader(const urdf::ModelInterface& model) : model_(model) {}

  KinematicTree read() && {
    add_link(*model_.getRoot(), Frame{});
    tree_.names_ = std::make_shared<Names>(std::move(names_));
    return std::move(tree_);
  }

 private:
  void add_link(const urdf::Link& link, const Frame& frame) {
    add_frame(link.name, frame);
    auto joints = link.child_joints;
    std::ranges::sort(joints, {}, [](const auto& joint) { return joint->name; });
    for (const auto& joint : joints) {
      const auto child = model_.getLink(joint->child_link_name);
      if (child->parent_joint != joint) vx::fail("link {} has two parents", child->name);
      add_link(*child, add_joint(*joint, frame));
    }
  }

  /// Returns the frame of the joint, which is also that of its child link.
  Frame add_joint(const urdf::Joint& joint, const Frame& parent_link) {
    require_supported(joint);
    Frame frame{parent_link.joint, parent_link.placement * to_transform(joint.parent_to_joint_origin_transform)};
    if (joint.type == urdf::Joint::REVOLUTE) {
      tree_.joints_.push_back({.parent = frame.joint,
                               .placement = frame.placement,
                               .axis = to_eigen(joint.axis).normalized(),
                               .lower = joint.limits->lower,
                               .upper = joint.limits->upper});
      names_.joints.push_back(joint.name);
      frame = {tree_.nq() - 1, {}};
    }
    add_frame(joint.name, frame);
    return frame;
  }

  void add_frame(const std::string& name, const Frame& frame) {
    tree_.frames_.push_back(frame);
    names_.frames.push_back(name);
  }

  const urdf::ModelInterface& model_;
  KinematicTree tree_;
  Names names_;
};

KinematicTree KinematicTree::from_urdf(std::string_view text) {
  const urdf::ModelInterfaceSharedPtr model = parse_silently(text);
  if (!model) vx::fail("the text does not contain a valid URDF model");
  return UrdfReader(*model).read();
}

}  // namespace vx_ik
