// Stage5: small corrections of the coils' positions that make the model's fingertips meet when the wearer's do.
#pragma once

#include <array>
#include <string>

#include "base/result.h"
#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_rot_context.h"
#include "calib/data/session.h"
#include "calib/fit/cancel.h"

namespace vx_calib {

/// The thumb against index, middle, ring and little finger. A null one fails the stage.
using PinchSessions = std::array<const CalibSession*, 4>;

/// Replaces the context's `coil_tx_bias_m` and moves the four fingers' `coil_offset_pos_m` along the bone. A failure
/// leaves the context as it was.
vx::Result<> run_stage5(const PinchSessions& sessions, CoilRotContext& context, const std::string& urdf_uri,
                        const CalibIkConfig& config, CancelFlag cancel = nullptr);

}  // namespace vx_calib
