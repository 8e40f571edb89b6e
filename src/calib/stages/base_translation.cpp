/*
 * Finds the shift between the measured coils of the four fingers and the places where the hand
 * model has them, averaged over an open hand and a fist. The first estimate assumes joint angles
 * for both gestures; the refinement solves for the angles with the transmitter at a given place,
 * then averages again. Both results pass the same range check.
 */
#include "calib/stages/base_translation.h"

#include <fmt/core.h>

#include <algorithm>
#include <exception>

#include "calib/data/frame_preparation.h"
#include "calib/fit/calib_geometry.h"
#include "calib/fit/calib_model.h"
#include "calib/fit/keyframe_solver.h"
#include "ik/coil_targets.h"
#include "ik/model/urdf_provider.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using vx::kMmPerM;

/// How far along the palm, from the wrist, a transmitter can be worn.
constexpr double kMinBaseHeightM = 0.05;
constexpr double kMaxBaseHeightM = 0.09;

template <typename PointOf>
FourPoints four_points(PointOf point_of) {
  FourPoints points;
  for (int column = 0; column < points.cols(); ++column) points.col(column) = point_of(kFourFingers[column]);
  return points;
}

}  // namespace

// Tests only the height along the palm, both ends included. A margin of 6 mm widens 50–90 mm to
// 44–96 mm, so 45 mm passes, though the message still quotes 50–90 mm. A NaN height fails the
// comparisons and is refused.
vx::Result<Vector3d> check_transmitter_range(const Vector3d& translation, double margin_m) {
  const double lowest_m = kMinBaseHeightM - margin_m;
  const double highest_m = kMaxBaseHeightM + margin_m;
  if (translation.z() >= lowest_m && translation.z() <= highest_m) return translation;
  return vx::Failure{fmt::format(
      "base t_z={:.1f} mm outside {:.0f}–{:.0f} mm: the transmitter is not sitting on the back of this glove",
      translation.z() * kMmPerM, kMinBaseHeightM * kMmPerM, kMaxBaseHeightM * kMmPerM)};
}

FourPoints base_frame_points(const Eigen::Matrix3d& base_rotation, const CoilFrame& coils, vx::Hand hand) {
  return four_points([&](int finger) {
    return vx_ik::CoilChain{.hand = hand, .base = {.rotation = base_rotation}, .coil_offset = {}}
        .to_target(coils[finger])
        .position;
  });
}

FourPoints model_coil_points(const vx_ik::KinematicTree& model, const HandSeed& seed, const JointVector& q) {
  // The seed gives these lengths in millimetres, except for the offset position, which is already
  // in metres. The thumb gets a placement too, although only the four fingers are returned.
  vx::PerFinger<vx_ik::CoilPlacement> placements;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    placements[finger] = {
        .mount = {seed.coil_along_bone_mm[finger] / kMmPerM, seed.coil_dorsal_offset_mm[finger] / kMmPerM},
        .dip_to_tip_m = seed.bone_lengths[finger][2] / kMmPerM,
        .shift_m = seed.coil_offset_pos_m[finger]};
  }
  vx_ik::Kinematics kinematics(model);
  const FingerVectors coils =
      vx_ik::compose_finger_poses(vx_ik::distal_link_positions(model, kinematics, q), placements);
  return four_points([&](int finger) { return coils[finger]; });
}

// The model is built from the members because the parameters have been moved from by then, so
// `model_` must stay declared after `urdf_uri_` and `seed_`.
BaseTranslationFit::BaseTranslationFit(std::string urdf_uri, HandSeed seed, const Eigen::Matrix3d& base_rotation,
                                       const OpenAndFist<CoilFrame>& still)
    : urdf_uri_(std::move(urdf_uri)),
      seed_(std::move(seed)),
      base_rotation_(base_rotation),
      still_(still),
      model_(vx_ik::build_calibrated_model(urdf_uri_, seed_.bone_lengths, seed_.palm_mcp_m)) {}

vx::Result<Vector3d> BaseTranslationFit::estimate() const {
  return check_transmitter_range(estimate_at({JointVector::Zero(), fist_reference_q()}), kPlacementMarginM);
}

Vector3d BaseTranslationFit::refine_base_translation(const Vector3d& translation, const CalibIkConfig& config) const {
  try {
    // A refined place outside the range is dropped just as a solver's exception is.
    const auto refined =
        check_transmitter_range(estimate_at(solve_static_poses(translation, config)), kPlacementMarginM);
    return refined ? *refined : translation;
  } catch (const std::exception&) {
    return translation;
  }
}

// With angles and rotation fixed, the mean of the four coil differences is the shift with the
// least squared error. Each gesture counts half: heights of 68 and 72 mm give 70 mm.
Vector3d BaseTranslationFit::estimate_at(const OpenAndFist<JointVector>& q) const {
  // The coils are where they were measured plus the seed's bias, as for the joint angles that fit them.
  const auto mean_shift = [&](CoilFrame coils, const JointVector& angles) -> Vector3d {
    for (int finger = 0; finger < vx::kFingerCount; ++finger) coils[finger].position += seed_.coil_tx_bias_m[finger];
    // The lambda's declared return type evaluates the mean here; a deduced Eigen expression would
    // refer to temporaries that are gone.
    return (model_coil_points(model_, seed_, angles) - base_frame_points(base_rotation_, coils, seed_.side()))
        .rowwise()
        .mean();
  };
  Vector3d translation = (mean_shift(still_.open, q.open) + mean_shift(still_.fist, q.fist)) / 2;
  // The base transform comes before the mirror, so its translation is that of the real hand.
  return model_mirror(seed_.side()) * translation;
}

OpenAndFist<JointVector> BaseTranslationFit::solve_static_poses(const Vector3d& translation,
                                                                const CalibIkConfig& config) const {
  CoilRotContext context = CoilRotContext::from_seed(seed_);
  // Replaces the seed's base pose. The model below gets the same pair, so that targets and model
  // agree on where the transmitter sits.
  context.base_rotation = base_rotation_;
  context.base_position = translation;
  const CoilFrames targets = prepare_frames({still_.open, still_.fist}, context, seed_.coil_tx_bias_m);

  const CalibModel model =
      build_calib_model(urdf_uri_, {.seed = seed_, .base_rotation = base_rotation_, .base_translation = translation});
  KeyframeSolver solver(model, config, {.solve_fingers = {kFourFingers.begin(), kFourFingers.end()}});
  const int iterations = std::max(config.inner_ik.max_iters, config.inner_ik.warmup_max_iters);
  return {solver.solve_keyframe(targets[0], JointVector::Zero(), nullptr, iterations),
          solver.solve_keyframe(targets[1], fist_reference_q(), nullptr, iterations)};
}

}  // namespace vx_calib
