// CoilRot: how each receiver module is turned on its finger.
//
// The module's IMU tells how the finger really lies. With the hand open and resting, the accelerometer points out of
// the back of the level finger (calib/stages/open_hand.h); while the fist opens and closes, the gyroscope points along
// the axis of flexion. These two span the finger's frame, and the offset is the coil's measured orientation against it.
// The thumb, which has no one axis of flexion, is left out. Directions are in the frame that the base rotation leads
// into.
#pragma once

#include <Eigen/Core>
#include <optional>
#include <string>

#include "base/fingers.h"
#include "base/result.h"
#include "calib/data/session.h"
#include "calib/stages/stage1.h"

namespace vx_calib {

struct CoilRotSettings {
  std::optional<Eigen::Matrix3d> R_coil = {};  ///< The axis map's rotation of the coil's own axes.
  std::string fnim_json = {};                  ///< Without it: the axis map's JSON text, or the path of that.
  double active_window_s = 2.0;                ///< How much of the repeated fist is used: its liveliest stretch.
  double omega_thresh_dps = 30.0;              ///< A frame counts when the finger turns faster.
  int min_active_frames = 3;
  bool strict_axis_check = false;  ///< Whether a failed axis check fails the stage.
};

struct FingerCoilRot {
  Eigen::Vector3d offset_rpy_deg = Eigen::Vector3d::Zero();  ///< Of a left hand's mirror image.
  Eigen::Matrix3d finger_frame = Eigen::Matrix3d::Zero();    ///< Likewise. Columns: sideways, up, along the finger.
  Eigen::Vector3d flex_axis = Eigen::Vector3d::Zero();       ///< Level, with x ≥ 0.
  int n_active = 0;

  /// The gyroscope's axis against the one that the coil's own orientations show; infinite when either is unknown.
  double axis_angle_deg = 0.0;
  bool axis_check_failed = false;
};

/// The thumb's entry is all zero.
using CoilRotResult = vx::PerFinger<FingerCoilRot>;

vx::Result<CoilRotResult> run_coil_rot(const CalibSession& open, const CalibSession& repeated_fist,
                                       const Stage1Result& stage1, vx::Hand hand, const CoilRotSettings& settings);

}  // namespace vx_calib
