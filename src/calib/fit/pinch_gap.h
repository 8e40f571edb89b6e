// What counts as a pinch, and how far its fingertips are from meeting: one rule for the pinch fit, the joint refinement
// and the judgement of a whole hand.
//
// A frame of a pinch recording is engaged when its thumb's and partner's measured coils, prepared with their
// transmitter biases, are within `engage_coil_m`: the first moments of a recording may still be on their way to the
// pinch, and a hand is not judged by those. In an engaged frame the model's fingertips should touch: they may be
// `d_contact_m` apart, and only what lies beyond counts. Positions in metres.
#pragma once

#include <Eigen/Core>

#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_frame.h"

namespace vx_calib {

/// Whether the prepared coils of the thumb and `partner` are near enough for `frame` to be a pinch.
bool pinch_engaged(const CoilFrame& frame, int partner, const CalibIkConfig::Stage5& config);

/// How far the two fingertips are apart beyond contact; never negative.
double gap_beyond_contact(const Eigen::Vector3d& thumb_tip_m, const Eigen::Vector3d& partner_tip_m,
                          const CalibIkConfig::Stage5& config);

}  // namespace vx_calib
