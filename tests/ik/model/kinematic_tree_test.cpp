/*
 * Compares the tree's poses and Jacobians with those that KDL computes from the same URDF, then
 * pins the rules that callers build on: how joints are numbered, which range a joint gets, that
 * copies are independent, and what is refused. A URDF text becomes a tree that holds the fixed
 * geometry, while a Kinematics object holds the results for one posture and must be updated with
 * that tree before it is asked for a pose or a Jacobian. The arm adds shapes that would hide
 * mistakes if the hand alone were tested.
 */
#include "ik/model/kinematic_tree.h"

#include <console_bridge/console.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <numbers>

#include "support/hand_model.h"
#include "support/kdl_chain.h"
#include "support/numeric.h"
#include "support/process.h"

namespace vx_ik {
namespace {

using vx_test::error_of;
using vx_test::near;
using vx_test::replaced;

// What the hand does not have: skew axes, and turned fixed joints before and between the moving ones.
constexpr std::string_view kArm = R"(<robot name="arm">
  <link name="root"/><link name="plate"/><link name="upper"/><link name="elbow"/><link name="lower"/><link name="side"/>
  <joint name="mount" type="fixed">
    <parent link="root"/><child link="plate"/><origin xyz="0.1 0.2 0.3" rpy="0.3 -0.2 1"/></joint>
  <joint name="z_shoulder" type="revolute">
    <parent link="plate"/><child link="upper"/><origin xyz="0 0.5 0" rpy="0.1 0.7 -0.4"/><axis xyz="1 2 3"/>
    <limit lower="-2" upper="2" effort="1" velocity="1"/></joint>
  <joint name="bend" type="fixed">
    <parent link="upper"/><child link="elbow"/><origin xyz="0.4 0 0" rpy="1 0 0.5"/></joint>
  <joint name="forearm" type="revolute">
    <parent link="elbow"/><child link="lower"/><origin xyz="0 0 0.2"/><axis xyz="0 -1 1"/>
    <limit lower="-1" upper="3" effort="1" velocity="1"/></joint>
  <joint name="a_side" type="revolute">
    <parent link="plate"/><child link="side"/><limit effort="1" velocity="1"/></joint>
</robot>)";

// Kinematics must already be updated for q, at least along the chain to the frame. The ASSERTs
// return from this helper alone, so after a KDL failure the calling loop still goes on to the next
// frame.
void expect_agreement_with_kdl(const KinematicTree& tree, const Kinematics& kinematics, const Eigen::VectorXd& q,
                               const KDL::Chain& chain, int frame) {
  std::vector<int> joints;
  for (const KDL::Segment& segment : chain.segments) {
    // Fixed joints have no joint id and drop out here, as they do from KDL's joint count. What
    // remains runs from root to tip, so entry i names the tree's index of KDL's joint i.
    if (const auto id = tree.joint_id(segment.getJoint().getName())) joints.push_back(*id);
  }
  KDL::JntArray angles(chain.getNrOfJoints());
  for (size_t i = 0; i < joints.size(); ++i) angles(i) = q[joints[i]];
  KDL::Frame pose;
  KDL::Jacobian columns(chain.getNrOfJoints());
  ASSERT_EQ(KDL::ChainFkSolverPos_recursive(chain).JntToCart(angles, pose), 0);
  ASSERT_EQ(KDL::ChainJntToJacSolver(chain).JntToJac(angles, columns), 0);

  const vx::RigidTransform actual = kinematics.frame_pose(tree, frame);
  EXPECT_TRUE(near(actual.translation, Eigen::Vector3d::Map(pose.p.data), 1e-12));
  // KDL stores a rotation row by row and Eigen maps it column by column, so the map reads the
  // transpose: data[1] is row 0, column 1 in KDL but lands in row 1, column 0.
  EXPECT_TRUE(near(actual.rotation, Eigen::Matrix3d::Map(pose.M.data).transpose(), 1e-12));

  // Joints off the chain do not move the frame, so their columns stay zero.
  FrameJacobian expected = FrameJacobian::Zero(6, tree.nq());
  for (size_t i = 0; i < joints.size(); ++i) expected.col(joints[i]) = columns.data.col(i);
  // Starting from ones shows up a column that frame_jacobian leaves unwritten; zeros would pass
  // unnoticed for joints off the chain.
  FrameJacobian jacobian = FrameJacobian::Ones(6, tree.nq());
  kinematics.frame_jacobian(tree, frame, jacobian);
  EXPECT_TRUE(near(jacobian, expected, 1e-12));
}

TEST(KinematicTree, PosesAndJacobiansOfEveryFrameAgreeWithKdl) {
  std::mt19937 random(1);
  for (const std::string_view text : {embedded_hand_urdf(), kArm}) {
    const auto reference = urdf::parseURDF(std::string(text));
    const KinematicTree tree = KinematicTree::from_urdf(text);
    Kinematics whole(tree);
    // Kept through the whole loop on purpose: what earlier chains and postures left in it must not
    // leak into the chain that was just updated.
    Kinematics one_chain(tree);
    for (int posture = 0; posture < 10; ++posture) {
      const Eigen::VectorXd q = vx_test::random_q(tree, random);
      whole.update(tree, q);
      for (const auto& [name, joint] : reference->joints_) {
        SCOPED_TRACE(name);
        const KDL::Chain chain = vx_test::kdl_chain(*reference, joint->child_link_name);
        // A joint's frame and its child link share one pose, so a single KDL chain serves for both
        // checks.
        expect_agreement_with_kdl(tree, whole, q, chain, find_frame(tree, name));
        const int link = find_frame(tree, joint->child_link_name);
        one_chain.update_chain(tree, q, link);
        expect_agreement_with_kdl(tree, one_chain, q, chain, link);
      }
    }
  }
}

TEST(KinematicTree, NumbersJointsDepthFirstByName) {
  const KinematicTree arm = KinematicTree::from_urdf(kArm);
  // a_side comes last in the text but first among the children of the plate by name. The forearm
  // follows z_shoulder because the walk goes down through the fixed bend before it turns back.
  EXPECT_EQ(arm.joint_id("a_side"), 0);
  EXPECT_EQ(arm.joint_id("z_shoulder"), 1);
  EXPECT_EQ(arm.joint_id("forearm"), 2);
  EXPECT_EQ(error_of([&] { joint_q_index(arm, "bend"); }), "URDF missing joint: bend");
  EXPECT_EQ(error_of([&] { find_frame(arm, "hand"); }), "URDF missing frame: hand");

  using testing::ElementsAre;
  // By name the thumb comes last, so its joints start at 4 * 5 = 20, although it is finger 0
  // elsewhere. Finger numbers therefore cannot be used to work out joint indices.
  const KinematicTree& hand = get_urdf_model("");
  EXPECT_THAT(find_finger_joints(hand, vx::kIndex).all, ElementsAre(0, 1, 2, 3, 4));
  EXPECT_THAT(find_finger_joints(hand, vx::kLittle).all, ElementsAre(5, 6, 7, 8, 9));
  EXPECT_THAT(find_finger_joints(hand, vx::kMiddle).all, ElementsAre(10, 11, 12, 13, 14));
  EXPECT_THAT(find_finger_joints(hand, vx::kRing).all, ElementsAre(15, 16, 17, 18, 19));
  EXPECT_THAT(find_finger_joints(hand, vx::kThumb).all, ElementsAre(20, 21, 22, 23, 24, 25));
}

TEST(KinematicTree, AJointWithoutARangeMayTurnFully) {
  // Rows follow the joint numbers, so a_side, whose limit gives no lower or upper, is row 0 and
  // gets the full turn from -pi to pi.
  const JointBounds bounds = joint_bounds(KinematicTree::from_urdf(kArm));
  EXPECT_EQ(bounds.lower, Eigen::Vector3d(-std::numbers::pi, -2, -1));
  EXPECT_EQ(bounds.upper, Eigen::Vector3d(std::numbers::pi, 2, 3));
}

TEST(KinematicTree, ChangingACopyLeavesTheOriginal) {
  const KinematicTree original = KinematicTree::from_urdf(kArm);
  KinematicTree copy = original;
  copy.joint(1).placement.translation.setZero();
  // The frame hangs on joint 2, the forearm. The returned index must be the one that a lookup by
  // name finds.
  const int tool = copy.add_frame("tool", {2, {}});
  EXPECT_EQ(copy.frame_id("tool"), tool);
  EXPECT_EQ(original.frame_id("tool"), std::nullopt);
  EXPECT_FALSE(original.joint(1).placement.translation.isZero());
}

TEST(KinematicTree, RefusesWhatItCannotModelWithoutPrinting) {
  // The link upper already hangs on the plate through z_shoulder, so this joint would close a
  // loop.
  const std::string second_parent =
      R"(<joint name="m" type="fixed"><parent link="side"/><child link="upper"/></joint>)";
  const std::pair<std::string, std::string_view> cases[] = {
      {"<robot", "the text does not contain a valid URDF model"},
      {replaced(kArm, R"(<link name="side"/>)", ""), "the text does not contain a valid URDF model"},
      {replaced(kArm, "revolute", "continuous"), "joint z_shoulder nq!=1"},
      {replaced(kArm, "revolute", "prismatic"), "joint z_shoulder is not revolute"},
      {replaced(kArm, "</robot>", second_parent + "</robot>"), "link upper has two parents"},
  };
  // Has to be in place before the first parse, since the URDF parser reports its errors through
  // console_bridge, which prints them to stderr by default.
  const vx_test::CapturedStderr printed;
  for (const auto& [text, message] : cases)
    EXPECT_EQ(error_of([&text = text] { KinematicTree::from_urdf(text); }), message);
  EXPECT_EQ(printed.text(), "");
}

TEST(KinematicTree, LeavesTheHostsConsoleAsItWas) {
  const console_bridge::LogLevel level = console_bridge::getLogLevel();
  const console_bridge::OutputHandler* original = console_bridge::getOutputHandler();
  // console_bridge keeps the bare pointer, so the handler is static and outlives the test.
  static console_bridge::OutputHandlerSTD hosts_handler;
  console_bridge::useOutputHandler(&hosts_handler);

  KinematicTree::from_urdf(kArm);
  EXPECT_EQ(console_bridge::getLogLevel(), level);
  EXPECT_EQ(console_bridge::getOutputHandler(), &hosts_handler);
  console_bridge::restorePreviousOutputHandler();
  // console_bridge remembers a single previous handler. Had from_urdf switched handlers through
  // the same calls, that memory would now hold its own handler and the host could not get back to
  // the original.
  EXPECT_EQ(console_bridge::getOutputHandler(), original);
}

}  // namespace
}  // namespace vx_ik
