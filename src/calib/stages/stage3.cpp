/*
 * Fits the four fingers to the repeated fist and carries the outcome into the shared context. The
 * still poses, when given, go in front of the motion, and their number tells the outer loop where
 * the motion starts. The context is written only after the fit has succeeded, and exceptions from
 * any step become a failure at the end of the function.
 */
#include "calib/stages/stage3.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "calib/data/frame_preparation.h"

namespace vx_calib {
namespace {

void write_back(const CalibGeometry& geometry, CoilRotContext& context) {
  const FingerVectors bones_mm = compute_bone_lengths(geometry);  // The one step that can fail comes first.
  for (const int finger : kFourFingers) {
    context.bone_lengths[finger] = bones_mm[finger];
    // The delta is a correction on top of the offset already in the context, so it is added and
    // does not replace it.
    if (!geometry.coil_delta[finger].isZero(0)) context.coil_offset_pos_m[finger] += geometry.coil_delta[finger];
  }
  context.base_position = geometry.base_translation;
  context.seed.palm_mcp_m = geometry.seed.palm_mcp_m;
  // This must come last: it reads the new bones and knuckles, and sets the thumb's z in the
  // knuckles that were just assigned.
  thumb_base_offset_update(context.seed, context.bone_lengths);
}

}  // namespace

vx::Result<Stage3Result> run_stage3(const CalibSession& repeated_fist, const std::optional<StaticAnchors>& anchors,
                                    CoilRotContext& context, const std::string& urdf_uri, const CalibIkConfig& config,
                                    CancelFlag cancel) try {
  CoilFrames frames;
  if (anchors) frames = {anchors->open, anchors->fist};
  // Counted before the motion is appended: 2 with anchors, 0 without.
  const int n_anchor = static_cast<int>(frames.size());
  frames.insert(frames.end(), repeated_fist.coils.begin(), repeated_fist.coils.end());

  Stage3Result result =
      stage3_outer_loop(urdf_uri, normalise_seed_bones(context), prepare_frames(std::move(frames), context), config,
                        n_anchor, repeated_fist.monotonic_ns, cancel);
  write_back(result.geometry, context);
  return result;
} catch (const std::exception& error) {
  return vx::Failure{error.what()};
}

// A metacarpal takes a fixed share of the distance from the wrist to its fingertip. What remains of the knuckle's z is
// the depth of the wrist bones, and that is where the thumb starts.
void thumb_base_offset_update(HandSeed& seed, const FingerVectors& bone_lengths_mm) {
  constexpr vx::PerFinger<double> kMetacarpalShare = {0, 0.4487, 0.4037, 0.3932, 0.4295};
  constexpr double kMinThumbZM = 0.006;
  constexpr double kMaxThumbZM = 0.014;
  if (!seed.palm_mcp_m) return;

  FingerVectors& knuckles = *seed.palm_mcp_m;
  double mean_depth_m = 0;
  for (const int finger : kFourFingers) {
    const double finger_m = std::max(bone_lengths_mm[finger].sum() / vx::kMmPerM, 0.0);
    const double knuckle_m = std::max(knuckles[finger].z(), 0.0);
    // For an index finger of 90 mm with its knuckle at z = 90 mm, the metacarpal takes 0.4487 of
    // 180 mm, about 80.8 mm, which leaves a depth of about 9.2 mm.
    const double depth_m = knuckle_m - (finger_m + knuckle_m) * kMetacarpalShare[finger];
    // A negative depth counts as 0 but still has its quarter of the mean.
    mean_depth_m += std::max(depth_m, 0.0) / kFourFingers.size();
  }
  // A NaN would pass through the clamp, so a mean that is not finite leaves the thumb's z alone.
  if (std::isfinite(mean_depth_m)) knuckles[vx::kThumb].z() = std::clamp(mean_depth_m, kMinThumbZM, kMaxThumbZM);
}

}  // namespace vx_calib
