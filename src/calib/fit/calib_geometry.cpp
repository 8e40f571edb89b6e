#include "calib/fit/calib_geometry.h"

#include "base/errors.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;

constexpr double kZero = 1e-12;  // A length or a ratio counts as positive above this.

double checked_total(const Vector3d& seed_bones) {
  const double total = seed_bones[0] + seed_bones[1] + seed_bones[2];
  if (total <= kZero) vx::fail("seed bone total must be positive");
  return total;
}

// The first and the last bone share their joint length as r_pp : 1.
Vector3d thumb_bones(const Vector3d& seed_bones, const FingerShape& shape) {
  checked_total(seed_bones);
  const double r_pp = shape.ratios.r_pp;
  if (r_pp <= kZero) vx::fail("thumb r_pp must be positive");
  const double last = shape.s_f * (seed_bones[0] + seed_bones[2]) / (r_pp + 1);
  return {r_pp * last, shape.s_f * seed_bones[1], last};
}

// All three bones share the length as r_pp : r_mp : 1.
Vector3d finger_bones(const Vector3d& seed_bones, const FingerShape& shape) {
  const double total = checked_total(seed_bones);
  const auto [r_pp, r_mp] = shape.ratios;
  if (r_pp <= kZero || r_mp <= kZero) vx::fail("r_pp and r_mp must be positive");
  const double last = shape.s_f * total / (r_pp + r_mp + 1);
  return {r_pp * last, r_mp * last, last};
}

}  // namespace

FingerVectors compute_bone_lengths(const CalibGeometry& geometry) {
  FingerVectors bones;
  bones[vx::kThumb] = thumb_bones(geometry.seed.bone_lengths[vx::kThumb], geometry.shape(vx::kThumb));
  for (const int finger : kFourFingers) {
    bones[finger] = finger_bones(geometry.seed.bone_lengths[finger], geometry.shape(finger));
  }
  return bones;
}

Eigen::Matrix3d compute_bone_length_derivatives(const CalibGeometry& geometry, int finger) {
  const bool thumb = finger == vx::kThumb;
  const Vector3d& seed_bones = geometry.seed.bone_lengths[finger];
  const FingerShape shape = geometry.shape(finger);
  const auto bones = [&](const FingerShape& at) {
    return thumb ? thumb_bones(seed_bones, at) : finger_bones(seed_bones, at);
  };
  Eigen::Matrix3d derivatives = Eigen::Matrix3d::Zero();
  // The bones grow in proportion to the scale.
  derivatives.col(0) = bones({1.0, shape.ratios});
  // The bones that share a length L as ρ_i (the last bone's ρ is 1) are b_i = last · ρ_i with last = L / Σρ, so
  // ∂b_i/∂ρ_j = last · (δ_ij − ρ_i / Σρ). The thumb's middle bone takes no share.
  const double last = bones(shape)[2];
  const Vector3d shares(shape.ratios.r_pp, thumb ? 0.0 : shape.ratios.r_mp, 1.0);
  for (int ratio = 0; ratio < (thumb ? 1 : 2); ++ratio) {
    derivatives.col(1 + ratio) = last * (Vector3d::Unit(ratio) - shares / shares.sum());
  }
  return derivatives;
}

FingerShape finger_scale_ratios(const Vector3d& fitted, const Vector3d& reference, int finger) {
  const bool thumb = finger == vx::kThumb;
  const double scale = (fitted[0] + fitted[1] + fitted[2]) / checked_total(reference);
  if (fitted[2] > kZero) return {scale, {fitted[0] / fitted[2], thumb ? 0.0 : fitted[1] / fitted[2]}};
  // Without a last bone there are no ratios. The index finger's stand in for those of all four.
  return {scale, kRatioCentre[thumb ? vx::kThumb : vx::kIndex]};
}

BoneRatios seed_ratios(const CalibGeometry& geometry, int finger) {
  const Vector3d& bones = geometry.seed.bone_lengths[finger];
  return finger_scale_ratios(bones, bones, finger).ratios;
}

CalibGeometry normalise_seed_bones(const CoilRotContext& context) {
  CalibGeometry geometry{.seed = context.seed};
  geometry.base_rotation = geometry.seed.base_rotation = context.base_rotation;
  geometry.base_translation = geometry.seed.base_position = context.base_position;
  geometry.seed.coil_offset_rpy_deg = context.coil_offset_rpy_deg;
  geometry.seed.coil_offset_pos_m = context.coil_offset_pos_m;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    geometry.set_shape(finger,
                       finger_scale_ratios(context.bone_lengths[finger], context.seed.bone_lengths[finger], finger));
  }
  return geometry;
}

}  // namespace vx_calib
