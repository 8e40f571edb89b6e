// The simulator and the library have kinematics of their own. For the same angles the two must agree exactly, so that
// whatever error a tracking test finds is the solver's.
#include <gtest/gtest.h>

#include <random>

#include "geometry/rotation.h"
#include "ik/coil_targets.h"
#include "ik/model/axis_map.h"
#include "ik/model/hand_model.h"
#include "ik/model/urdf_provider.h"
#include "sim/hand.h"
#include "support/numeric.h"

namespace vx_sim {
namespace {

using vx_test::near;

vx_ik::JointVector joint_vector(const vx_ik::KinematicTree& tree, int finger, const FingerAngles& angles) {
  const vx_ik::FingerJoints joints = vx_ik::find_finger_joints(tree, finger);
  // In the order of kJoints, since the loop below pairs the two by index; the joints of the other
  // fingers stay at zero.
  const std::array places = {joints.abduction, joints.proximal, joints.roll, joints.middle, joints.distal};
  vx_ik::JointVector q = vx_ik::JointVector::Zero();
  // The simulator's angles are in degrees, the model's in radians.
  for (size_t i = 0; i < places.size(); ++i) q[places[i]] = angles.*kJoints[i] * vx::kRadPerDeg;
  return q;
}

TEST(Agreement, TheDefaultHandIsTheLibrarysModelWithItsDefaultCalibration) {
  const vx_ik::AxisMap axis_map = *vx_ik::AxisMap::from_json(vx_ik::embedded_fnim_json());
  // A fixed seed, so that a failure comes back with the same angles.
  std::mt19937 random(1);
  for (const vx::Hand side : {vx::Hand::kLeft, vx::Hand::kRight}) {
    const HandGeometry hand = default_hand(side);
    const auto calibration = vx_ik::parse_hand_calibration(vx_ik::default_hand_calibration_toml(side));
    vx_ik::HandModel model(vx_ik::embedded_hand_urdf(), calibration);

    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      SCOPED_TRACE(testing::Message() << vx::hand_name(side) << ' ' << vx::kFingerNames[finger]);
      Posture posture;
      FingerAngles& angles = posture.fingers[finger];
      // None of the angles is zero, so an exchanged joint or a wrong sign cannot hide.
      for (const auto joint : kJoints) angles.*joint = std::uniform_real_distribution(10.0, 40.0)(random);
      model.update(joint_vector(model.tree(), finger, angles));
      // First the bones alone: the fingertip by both kinematics, in millimetres.
      EXPECT_TRUE(near(model.tip_position(finger) * vx::kMmPerM, finger_points_mm(hand, finger, angles).back(), 1e-9));

      const vx_ik::FingerCalibration& fit = calibration.fingers[finger];
      const vx_ik::CoilChain chain{side, finger, fit.coil_tx_bias, calibration.base_calibration, fit.coil_offset};
      // Then the coil as well: the simulator's coil pose goes through the axis map and the
      // calibration's chain, and must land on the coil frame that the model reaches from the
      // angles alone.
      const vx::Pose target = chain.to_target(axis_map.apply_recorded(truth_of(hand, posture).coils_mm[finger]));
      const vx::RigidTransform coil = model.frame_pose(model.coil_frame(finger));
      EXPECT_TRUE(near(target.position, coil.translation, 1e-12));
      // Compared as matrices, because q and −q are the same rotation.
      EXPECT_TRUE(near(target.orientation.toRotationMatrix(), coil.rotation, 1e-12));
    }
  }
}

}  // namespace
}  // namespace vx_sim
