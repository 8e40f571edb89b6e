// A chain of a URDF in Orocos KDL, as a reference for the library's own kinematics. Needs KDL and urdfdom.
#pragma once

#include <urdf_parser/urdf_parser.h>

#include <kdl/chain.hpp>
#include <string>

namespace vx_test {

/// From the root to the link. Its joints carry their names from the URDF.
inline KDL::Chain kdl_chain(const urdf::ModelInterface& model, const std::string& link) {
  const auto joint = model.getLink(link)->parent_joint;
  if (!joint) return {};
  const auto& [p, r] = joint->parent_to_joint_origin_transform;
  const KDL::Frame origin(KDL::Rotation::Quaternion(r.x, r.y, r.z, r.w), KDL::Vector(p.x, p.y, p.z));
  const KDL::Vector axis = origin.M * KDL::Vector(joint->axis.x, joint->axis.y, joint->axis.z);

  KDL::Chain chain = kdl_chain(model, joint->parent_link_name);
  const bool fixed = joint->type == urdf::Joint::FIXED;
  chain.addSegment(KDL::Segment(
      link,
      fixed ? KDL::Joint(joint->name, KDL::Joint::Fixed) : KDL::Joint(joint->name, origin.p, axis, KDL::Joint::RotAxis),
      origin));
  return chain;
}

}  // namespace vx_test
