// Stage3: the bones and the knuckle height of the four fingers, from the repeated fist.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_rot_context.h"
#include "calib/data/session.h"
#include "calib/fit/cancel.h"
#include "calib/stages/stage3_outer_loop.h"

namespace vx_calib {

/// The two still gestures, each as one frame of a session.
struct StaticAnchors {
  CoilFrame open;
  CoilFrame fist;
};

/// Writes the four fingers' bones and all knuckles into `context`, which a failure leaves as it was.
vx::Result<Stage3Result> run_stage3(const CalibSession& repeated_fist, const std::optional<StaticAnchors>& anchors,
                                    CoilRotContext& context, const std::string& urdf_uri, const CalibIkConfig& config,
                                    CancelFlag cancel = nullptr);

/// Derives how far along the palm the thumb starts from the knuckles and lengths of the other four fingers.
void thumb_base_offset_update(HandSeed& seed, const FingerVectors& bone_lengths_mm);

}  // namespace vx_calib
