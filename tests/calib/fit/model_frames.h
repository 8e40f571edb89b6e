// Frames that a calibration model explains exactly, for tests that need to know the right answer.
#pragma once

#include <cmath>
#include <numbers>

#include "calib/data/frame_preparation.h"
#include "calib/fit/calib_model.h"
#include "geometry/rotation.h"

namespace vx_test {

/// The default hand as it stands: scale 1 and its own split.
inline vx_calib::CalibGeometry seed_geometry() {
  vx_calib::CalibGeometry geometry{
      .seed = *vx_calib::parse_hand_seed_text(vx_calib::embedded_hand_seed_toml(vx::Hand::kRight))};
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    geometry.ratios[finger] = vx_calib::seed_ratios(geometry, finger);
  }
  return geometry;
}

inline vx_calib::CoilFrame frame_at(const vx_calib::CalibModel& model, const vx_calib::JointVector& q) {
  vx_ik::Kinematics kinematics(model.tree);
  vx_calib::CoilFrame frame;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const vx::RigidTransform coil = coil_frame_pose(model, kinematics, q, finger);
    frame[finger] = {coil.translation, vx::rotation_to_unit_quat(coil.rotation)};
  }
  return frame;
}

/// From the open hand (0) to a fist (1), with the four fingers bent as the solver's priors would have them.
inline vx_calib::JointVector curled(const vx_calib::CalibJointLayout& layout, double curl) {
  vx_calib::JointVector q = curl * vx_calib::fist_reference_q();
  for (const int finger : vx_calib::kFourFingers) {
    const vx_ik::FingerJoints& joints = layout.joints[finger];
    q[joints.abduction] = 0;
    q[joints.distal] = 0.67 * q[joints.middle];
  }
  return q;
}

/// A hand of that geometry closes and opens once.
inline vx_calib::CoilFrames one_fist(const vx_calib::CalibGeometry& geometry, int count) {
  const vx_calib::CalibModel model = vx_calib::build_calib_model("", geometry);
  vx_calib::CoilFrames frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(frame_at(model, curled(model.layout, 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / count))));
  }
  return frames;
}

}  // namespace vx_test
