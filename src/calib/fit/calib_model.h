// The hand model that a calibration stage fits: the URDF's tree with a candidate geometry and a frame at each coil.
//
// Unlike the tracker's model, its coil frames carry the coils' position offsets, so the frames that it is compared with
// must still have theirs. Metres and radians. Failures are exceptions, and leave a model as it was.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/fingers.h"
#include "calib/fit/calib_geometry.h"
#include "calib/fit/joint_table.h"
#include "geometry/pose.h"
#include "ik/model/finger_rig.h"
#include "ik/model/kinematic_tree.h"

namespace vx_calib {

/// Where things are in the model. No geometry changes it.
struct CalibJointLayout {
  vx::PerFinger<vx_ik::FingerJoints> joints;
  vx::PerFinger<int> coil_frame_ids = {};
  vx::PerFinger<std::optional<int>> tip_link_frame_ids;
  vx_ik::JointBounds bounds;
};

struct CalibModel {
  vx_ik::KinematicTree tree;
  CalibJointLayout layout = {};
  std::vector<vx_ik::FingerRig> rigs = {};  ///< By finger.
};

/// An empty `urdf_uri` stands for the built-in hand.
CalibModel build_calib_model(std::string_view urdf_uri, const CalibGeometry& geometry);

/// Gives the model the geometry's knuckles, if it has any, and the bones and coil of one finger or of all five.
void apply_finger_geometry(CalibModel& model, const CalibGeometry& geometry, int finger);
void apply_calib_geometry(CalibModel& model, const CalibGeometry& geometry);

/// Moves the finger to `q`, in `kinematics`, and returns where its coil then is.
vx::RigidTransform coil_frame_pose(const CalibModel& model, vx_ik::Kinematics& kinematics, const JointVector& q,
                                   int finger);

}  // namespace vx_calib
