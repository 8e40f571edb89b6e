// The hand geometry that the calibration searches over.
//
// The fifteen bones are not fitted one by one. Each finger has a scale, which stretches the seed's finger as a whole,
// and ratios, which share its length out among its bones. Bone lengths are in millimetres, in the order mcp_to_pip,
// pip_to_dip, dip_to_tip. A geometry that has no bone lengths is refused with a std::runtime_error.
#pragma once

#include <Eigen/Core>
#include <array>

#include "base/fingers.h"
#include "calib/data/coil_frame.h"
#include "calib/data/coil_rot_context.h"
#include "calib/data/hand_seed.h"

namespace vx_calib {

inline constexpr std::array<int, 4> kFourFingers = {vx::kIndex, vx::kMiddle, vx::kRing, vx::kLittle};

struct BoneRatios {
  double r_pp = 0.0;  ///< First bone to last bone.
  double r_mp = 0.0;  ///< Middle bone to last bone. The thumb has none: its middle bone is only scaled.

  bool operator==(const BoneRatios&) const = default;
};

/// The ratios of a typical adult hand, and the range in which a wearer's are looked for. The range holds both the
/// typical hand and the library's default one, whose fingers are split as 1.8 : 1.2–1.3 : 1, its little finger as
/// 1.4 : 1.0 : 1.
inline constexpr vx::PerFinger<BoneRatios> kRatioCentre = {{{1.4, 0}, {2.2, 1.3}, {2.2, 1.4}, {2.2, 1.4}, {1.9, 1.15}}};
inline constexpr vx::PerFinger<BoneRatios> kRatioLower = {{{1.2, 0}, {1.7, 1.1}, {1.7, 1.2}, {1.7, 1.2}, {1.3, 0.95}}};
inline constexpr vx::PerFinger<BoneRatios> kRatioUpper = {{{1.6, 0}, {2.5, 1.5}, {2.5, 1.6}, {2.5, 1.6}, {2.2, 1.35}}};

/// What is fitted for one finger.
struct FingerShape {
  double s_f = 1.0;
  BoneRatios ratios;

  bool operator==(const FingerShape&) const = default;
};

struct CalibGeometry {
  HandSeed seed;  ///< Its bone lengths are those of scale 1.

  /// The transform that the fitted frames were prepared with. It does not enter the model.
  Eigen::Matrix3d base_rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d base_translation = Eigen::Vector3d::Zero();

  vx::PerFinger<double> s_f = {1.0, 1.0, 1.0, 1.0, 1.0};
  vx::PerFinger<BoneRatios> ratios = kRatioCentre;
  FingerVectors coil_delta = zero_vectors();  ///< Metres, on top of the seed's `coil_offset_pos_m`.

  FingerShape shape(int finger) const { return {s_f[finger], ratios[finger]}; }

  void set_shape(int finger, const FingerShape& shape) {
    s_f[finger] = shape.s_f;
    ratios[finger] = shape.ratios;
  }
};

FingerVectors compute_bone_lengths(const CalibGeometry& geometry);

/// ∂(bone lengths of `finger`, as `compute_bone_lengths` gives them)/∂(s_f, r_pp, r_mp), at the geometry's shape. The
/// thumb has no r_mp: its column is zero.
Eigen::Matrix3d compute_bone_length_derivatives(const CalibGeometry& geometry, int finger);

/// The scale and ratios that turn the `reference` bones of `finger` into the `fitted` ones.
FingerShape finger_scale_ratios(const Eigen::Vector3d& fitted, const Eigen::Vector3d& reference, int finger);

/// How the geometry's seed splits the finger's length: where the recordings cannot tell the split, it stands.
BoneRatios seed_ratios(const CalibGeometry& geometry, int finger);

/// The context's working values as a geometry to start a search from.
CalibGeometry normalise_seed_bones(const CoilRotContext& context);

}  // namespace vx_calib
