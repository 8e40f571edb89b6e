/*
 * Puts the model at already solved joint angles and compares where its coils lie with the measured
 * poses. Nothing is solved here and the model is only read: each function moves a `Kinematics` of
 * its own.
 */
#include "calib/fit/fit_metrics.h"

#include <cmath>
#include <limits>

#include "geometry/so3.h"
#include "ik/solver/coil_residual.h"

namespace vx_calib {

CoilFitMetrics coil_fit_metrics(const CalibModel& model, const JointTable& q_table, std::span<const CoilFrame> frames,
                                std::span<const int> fingers) {
  CoilFitMetrics metrics;
  if (frames.empty() || fingers.empty()) return metrics;

  vx_ik::Kinematics kinematics(model.tree);
  double all_squares = 0;
  double all_angles = 0;
  for (const int finger : fingers) {
    double squares = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const vx::RigidTransform coil = coil_frame_pose(model, kinematics, q_table[i], finger);
      const vx::RigidTransform measured = vx_ik::coil_target(frames[i][finger]);
      squares += (coil.translation - measured.translation).squaredNorm();
      // The norm of the logarithm of the relative rotation is the angle between the two
      // orientations.
      all_angles += vx::so3_log(measured.rotation.transpose() * coil.rotation).norm();
    }
    metrics.finger_rms_m[finger] = std::sqrt(squares / static_cast<double>(frames.size()));
    all_squares += squares;
  }

  const auto coils = static_cast<double>(frames.size() * fingers.size());
  // One coil in one frame, 3 mm off, gives a finger RMS of 3 mm, but √(9 / 3) ≈ 1.7 mm here.
  metrics.pos_rms_m = std::sqrt(all_squares / (3 * coils));
  metrics.ori_mean_rad = all_angles / coils;
  return metrics;
}

double weighted_coil_rmse(const CalibModel& model, const JointTable& rows, const Keyframes& keyframes,
                          std::span<const CoilFrame> frames, int finger) {
  vx_ik::Kinematics kinematics(model.tree);
  double squares = 0;
  double weights = 0;
  for (size_t k = 0; k < keyframes.size(); ++k) {
    const auto [frame, weight] = keyframes[k];
    // Written so that a NaN weight is skipped too.
    if (!(weight > 0)) continue;
    const Eigen::Vector3d coil = coil_frame_pose(model, kinematics, rows[k], finger).translation;
    squares += weight * (coil - frames[frame][finger].position).squaredNorm();
    weights += weight;
  }
  // Infinity, since a zero would pass for a perfect fit.
  return weights > 0 ? std::sqrt(squares / (3 * weights)) : std::numeric_limits<double>::infinity();
}

}  // namespace vx_calib
