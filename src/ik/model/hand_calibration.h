// What is particular to one wearer and one glove, and the reader of its TOML text. Lengths in the record are metres.
//
// The hand model is a right hand, so a left hand's knuckles and coil offsets are those of its mirror image.
#pragma once

#include <Eigen/Core>
#include <optional>
#include <string_view>

#include "base/fingers.h"
#include "geometry/pose.h"
#include "ik/model/finger_rig.h"

namespace vx_ik {

struct FingerCalibration {
  Eigen::Vector3d bone_lengths = Eigen::Vector3d::Zero();  ///< mcp_to_pip, pip_to_dip, dip_to_tip.
  BoneMount coil_geometry;
  BoneMount pad_geometry;
  vx::RigidTransform coil_offset;                          ///< The real coil's pose in the model's coil frame.
  Eigen::Vector3d coil_tx_bias = Eigen::Vector3d::Zero();  ///< Added to a measured position, in the transmitter frame.
  std::optional<Eigen::Vector3d> palm_mcp;                 ///< The knuckle; without it the URDF's own holds.
};

struct HandCalibration {
  std::optional<vx::Hand> hand;                                ///< Without it the calibration fits either hand.
  Eigen::Vector3d base_rot_rpy_deg = Eigen::Vector3d::Zero();  ///< As written, without the trim.
  double heading_trim_deg = 0;
  vx::RigidTransform base_calibration;  ///< The transmitter's pose in the palm frame, with the trim.
  vx::PerFinger<FingerCalibration> fingers;
};

/// Throws a runtime error that names the first thing wrong with the text.
HandCalibration parse_hand_calibration(std::string_view text);

/// The built-in text for a wearer who has not calibrated. Calibrations start from the same values.
std::string_view default_hand_calibration_toml(vx::Hand hand);

/// How far a knuckle of the four fingers may lie from the palm's plane, in its y.
constexpr double kMaxKnuckleHeightM = 0.003;

/// Keeps the knuckles of the four fingers within `kMaxKnuckleHeightM` of the palm's plane. The thumb's may lie
/// anywhere.
Eigen::Vector3d clamp_knuckle(int finger, const Eigen::Vector3d& position_m);

}  // namespace vx_ik
