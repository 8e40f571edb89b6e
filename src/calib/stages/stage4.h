// Stage4: the bones of the thumb, from its sweep across the palm.
#pragma once

#include <string>

#include "base/result.h"
#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_rot_context.h"
#include "calib/data/session.h"
#include "calib/fit/cancel.h"

namespace vx_calib {

struct Stage4Result {
  double thumb_s = 1.0;
  double thumb_ratio_pp = 1.4;
  int inner_frames = 0;  ///< How many frames of the recording took part.
  int rounds = 0;
  double pos_rmse_m = 0.0;    ///< 0 when no round ran.
  double ori_rmse_rad = 0.0;  ///< The report has a place for it, but it is not measured.
};

/// Writes the thumb's bones into `context`, which a failure leaves as it was.
vx::Result<Stage4Result> run_stage4(const CalibSession& thumb_motion, CoilRotContext& context,
                                    const std::string& urdf_uri, const CalibIkConfig& config,
                                    CancelFlag cancel = nullptr);

}  // namespace vx_calib
