// Transmitters and receivers are calibrated apart, so that any receiver can be plugged into any glove.
#pragma once

#include "magsensor/field/calibration_text.h"

namespace velmora_magsensor {

/// The lines of one channel. The transmitter's "dT_frame" and "dR_frame" are composed into the receiver's output
/// transforms and the receiver's "t_coil" scales the transmitter's moments. Where both have a key, the receiver wins.
CalibrationLines merge_frame_delta(const CalibrationLines& tx_lines, const CalibrationLines& rx_lines);

}  // namespace velmora_magsensor
