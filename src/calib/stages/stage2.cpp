/*
 * Finds where the transmitter sits from two still poses, the open hand and the fist. Each
 * recording is reduced to one pose, the width of the fist then spaces the four knuckles on a copy
 * of the seed, and the translation is fitted last because that fit reads the spaced knuckles.
 * Stage1's rotation goes in as given and comes out unchanged. The first step to fail ends the run
 * with its own failure.
 */
#include "calib/stages/stage2.h"

#include <array>
#include <cmath>
#include <exception>

#include "base/text.h"
#include "calib/data/static_window.h"
#include "calib/stages/base_translation.h"

namespace vx_calib {
namespace {

using vx::Failure;

/// The fingers of a fist converge, so the knuckles span more than the coils do.
constexpr double kKnuckleSpanPerCoilSpan = 1.26;

/// As shares of that span: where the index knuckle lies, and how far from it each of the four is.
constexpr double kIndexKnuckleShare = 0.52;
// With a span of 75 mm the index knuckle lies at x = 39 mm and the others at 12.5, -12.5 and -36
// mm, so the gaps are 26.5, 25 and 23.5 mm.
constexpr std::array<double, 4> kShareFromIndex = {0.0, 0.35333333333333333, 0.6866666666666666, 1.0};

// The gaps are fixed shares of the span, so these two limits really bound the span: the narrowest
// gap, 0.313 of it, needs about 32 mm or more, and the widest, 0.353 of it, allows up to about 107
// mm.
constexpr double kMinKnuckleSpacingMm = 10.0;
constexpr double kMaxKnuckleSpacingMm = 38.0;

/// The mean positions over the stillest window, with the orientations of its first frame.
vx::Result<CoilFrame> still_pose(const CalibSession& session, const CalibIkConfig::Static& stillness) {
  const auto window = find_static_window(session, stillness);
  if (!window) return window.failure();
  CoilFrame pose = session.coils[window->begin];
  for (int finger = 0; finger < vx::kFingerCount; ++finger) pose[finger].position = window->mean_pos[finger];
  return pose;
}

// Only the x of the four fingers is replaced; y, z and the whole thumb keep the seed's values. A
// failure of the spacing check comes after x has been written, so the caller must pass knuckles
// that it can throw away.
vx::Result<> spread_knuckles(FingerVectors& knuckles_m, const FourPoints& fist) {
  const double span_m = kKnuckleSpanPerCoilSpan * std::abs(fist(0, 0) - fist(0, 3));
  if (!std::isfinite(span_m) || span_m <= 0) {
    return Failure{"Stage2 MCP span from fist index/little coils is not a width"};
  }

  for (int finger = vx::kIndex; finger <= vx::kLittle; ++finger) {
    knuckles_m[finger].x() = kIndexKnuckleShare * span_m - kShareFromIndex[finger - vx::kIndex] * span_m;
  }
  for (int finger = vx::kMiddle; finger <= vx::kLittle; ++finger) {
    const double spacing_mm = std::abs(knuckles_m[finger].x() - knuckles_m[finger - 1].x()) * vx::kMmPerM;
    if (spacing_mm < kMinKnuckleSpacingMm || spacing_mm > kMaxKnuckleSpacingMm) {
      return Failure{"Stage2 knuckle spacing (mm) outside 10-38 mm"};
    }
  }
  return {};
}

vx::Result<Eigen::Vector3d> fit_translation(const std::string& urdf_uri, const HandSeed& seed,
                                            const Eigen::Matrix3d& base_rotation, const OpenAndFist<CoilFrame>& still,
                                            const CalibIkConfig* config) {
  try {
    const BaseTranslationFit fit(urdf_uri, seed, base_rotation, still);
    if (!vx::hand_from_name(vx::to_lower(seed.hand))) return Failure{"hand must be left|right, got " + seed.hand};
    auto translation = fit.estimate();
    // A failed estimate goes back as it is, since the refinement needs a translation to start
    // from.
    if (!translation || config == nullptr) return translation;
    return fit.refine_base_translation(*translation, *config);
  } catch (const std::exception& error) {
    return Failure{error.what()};
  }
}

}  // namespace

vx::Result<Stage2Result> run_stage2(const CalibSession& open, const CalibSession& fist, const HandSeed& seed,
                                    const std::string& urdf_uri, const Stage1Result& stage1,
                                    const CalibIkConfig* config) {
  const CalibIkConfig::Static stillness = config != nullptr ? config->static_window : CalibIkConfig::Static{};
  const auto open_pose = still_pose(open, stillness);
  if (!open_pose) return open_pose.failure();
  const auto fist_pose = still_pose(fist, stillness);
  if (!fist_pose) return fist_pose.failure();

  // The spread works on this copy, so the caller's seed keeps its knuckles even when a later step
  // fails.
  HandSeed hand = seed;
  // A seed without knuckles skips the spread, and the result then carries none either.
  if (hand.palm_mcp_m) {
    const auto spread =
        spread_knuckles(*hand.palm_mcp_m, base_frame_points(stage1.base_rotation, *fist_pose, hand.side()));
    if (!spread) return spread.failure();
  }
  const auto translation = fit_translation(urdf_uri, hand, stage1.base_rotation, {*open_pose, *fist_pose}, config);
  if (!translation) return translation.failure();
  return Stage2Result{stage1.base_rotation, *translation, seed.bone_lengths, hand.palm_mcp_m};
}

}  // namespace vx_calib
