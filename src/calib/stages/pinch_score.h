// Judging a geometry by the pinches: the fingertips should meet, without the coils straying from the measured ones.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "calib/fit/calib_model.h"
#include "calib/stages/pinch_frames.h"

namespace vx_calib {

/// Metres. A frame is engaged when its two measured coils are near enough for it to be a pinch.
struct PinchScore {
  double coil_rmse = 0.0;  ///< Over the single coordinates of both coils, in all frames.
  double tip_gap = 0.0;    ///< The mean, over the engaged frames, of the fingertips' distance beyond contact.
  vx::PerFinger<std::optional<double>> tip_mean = {};  ///< The mean distance itself, for each partner that engaged.
  int engaged = 0;
  /// Each frame's share of the mean square that `coil_rmse` is the root of, and of `tip_gap` (none where it is not
  /// engaged), in the order of the frames: what two scores of the same frames are compared by, frame by frame.
  std::vector<double> square_shares = {};
  std::vector<double> gap_shares = {};
};

PinchScore pinch_tip_gap(const CalibModel& model, std::span<const PinchFrameSet> pinches,
                         const CalibIkConfig::Stage5& config);

/// What the searches minimise.
double pinch_total(const PinchScore& score, const CalibIkConfig::Stage5& config);

/// Whether any one partner's fingertip is farther from the thumb's in `candidate` than in `base`.
bool opens_a_pinch(const PinchScore& candidate, const PinchScore& base);

/// Whether `candidate`'s total is lower than `other`'s, on the same frames, by more than the recording's jitter can
/// explain. The gain is summed frame by frame, so that the jitter which the two scores share drops out of it, and how
/// much the frames' gains differ from each other gives its standard error. Never true of scores of different numbers
/// of frames.
bool clearly_lower(const PinchScore& candidate, const PinchScore& other, const CalibIkConfig::Stage5& config);

/// The total falls by more than the noise explains, no gap grows, and the coil error grows by no more than its budget,
/// which keeps a search from bending the geometry just to close the gap. The budget holds against `base` and against
/// `start_coil_rmse_m`, the coil error before the pinch fit corrected anything, so that searches one after another
/// cannot spend it again and again. Never true of a NaN.
bool acceptable(const PinchScore& candidate, const PinchScore& base, double start_coil_rmse_m,
                const CalibIkConfig::Stage5& config);

}  // namespace vx_calib
