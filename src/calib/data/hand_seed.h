// The geometry of one hand as the calibration starts from it and hands it on, and its TOML text.
//
// The text that is written here is the hand calibration that the tracker reads. Angles are roll, pitch and yaw in
// degrees. A left hand's knuckles and coil offsets are those of its mirror image, for the hand model is a right hand.
#pragma once

#include <Eigen/Core>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fingers.h"
#include "base/result.h"
#include "base/text.h"
#include "calib/data/coil_frame.h"

namespace vx_calib {

struct HandSeed {
  std::string hand = "right";

  /// The transmitter's pose in the hand model's frame, metres.
  Eigen::Matrix3d base_rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d base_position = Eigen::Vector3d::Zero();

  FingerVectors bone_lengths = zero_vectors();  ///< Millimetres: mcp_to_pip, pip_to_dip, dip_to_tip.

  vx::PerFinger<double> coil_along_bone_mm{};  ///< Back from the fingertip.
  vx::PerFinger<double> coil_dorsal_offset_mm{};
  vx::PerFinger<double> pad_along_bone_mm{};
  vx::PerFinger<double> pad_palm_offset_mm{};

  FingerVectors coil_offset_rpy_deg = zero_vectors();
  FingerVectors coil_offset_pos_m = zero_vectors();
  FingerVectors coil_tx_bias_m = zero_vectors();  ///< Added to a measured position, in the transmitter frame.

  std::optional<FingerVectors> palm_mcp_m;  ///< The knuckles; without them the hand model's own hold.

  /// Only a hand named "left", in any letter case, is mirrored.
  vx::Hand side() const { return vx::to_lower(hand) == "left" ? vx::Hand::kLeft : vx::Hand::kRight; }
};

/// The built-in seed text of that hand.
std::string_view embedded_hand_seed_toml(vx::Hand hand);

vx::Result<HandSeed> parse_hand_seed_text(std::string_view text);
vx::Result<HandSeed> parse_hand_seed_file(const std::filesystem::path& path);

std::string write_hand_seed_toml(const HandSeed& seed);

/// The hand as its text reads back: within the limits that a reader keeps it to, and every value rounded as written.
/// That is the hand that a tracker will use, so it is the one that a fit is judged as. Throws where the text does not
/// read back, as for a knuckle that is not a finite number or a number too long to read.
HandSeed as_written(const HandSeed& seed);

/// Replaces `path`, with ".toml" added where it is missing, atomically and for the owner's eyes only. Refuses a path in
/// which a name begins with "hand_seed_": those are the seeds that calibrations start from.
vx::Result<> write_hand_seed_file(const std::filesystem::path& path, const HandSeed& seed);

}  // namespace vx_calib
