// How closely the model's coils follow the measured ones.
#pragma once

#include <span>

#include "calib/fit/calib_model.h"
#include "calib/fit/keyframe_plan.h"

namespace vx_calib {

/// All zero where there was nothing to measure.
struct CoilFitMetrics {
  double pos_rms_m = 0.0;                   ///< Over single coordinates, not over points.
  double ori_mean_rad = 0.0;                ///< The plain mean of the error angles.
  vx::PerFinger<double> finger_rms_m = {};  ///< Over the distances of points.
};

/// `q_table` has a row for each of `frames`.
CoilFitMetrics coil_fit_metrics(const CalibModel& model, const JointTable& q_table, std::span<const CoilFrame> frames,
                                std::span<const int> fingers);

/// The weighted RMS over the single coordinates of one coil's position, metres. `rows` has a row for each keyframe.
/// Infinite when no keyframe has a positive weight.
double weighted_coil_rmse(const CalibModel& model, const JointTable& rows, const Keyframes& keyframes,
                          std::span<const CoilFrame> frames, int finger);

}  // namespace vx_calib
