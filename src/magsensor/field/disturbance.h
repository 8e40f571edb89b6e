// Whether the magnetic field at a coil is disturbed: whether its solved pose disagrees with the fit or with the IMUs.
//
// Five indicators feed a state machine that enters the disturbed state after a few indicated samples and leaves it
// after a longer run of clean ones.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "magsensor/field/estimator_input.h"

namespace velmora_magsensor {

struct IndicatorSwitches {
  bool rotation_mismatch = true;  ///< The magnetic orientation drifts away from the gyroscopes'.
  bool slow_high_error = true;    ///< The fit error stays high although the coil turns slowly.
  bool error_ring = true;         ///< Consecutive high fit errors; these enter the disturbed state at once.
  bool fast_jump = true;          ///< The position jumps while the coil turns fast.
  bool missing_pose = true;       ///< Several samples in a row have no pose.
};

struct DisturbanceState {
  bool disturbed = false;
  int enter_count = 0;
  int exit_count = 0;

  // Lengths of the present runs.
  int64_t err_count = 0;         ///< Slow samples with a high corrected error.
  int64_t high_error_count = 0;  ///< Samples with a high error.
  int64_t invalid_count = 0;     ///< Samples without a pose.

  double rate_average_dps = NAN;

  std::optional<Eigen::Matrix3d> gyro_reference;
  std::vector<double> mismatch_angles_deg;  ///< From the reference to the solved orientation, oldest first.

  std::optional<Eigen::Vector3d> acc_average_g;
  std::optional<Eigen::Vector3d> tx_acc_average_g;
  std::optional<Eigen::Vector3d> position_reference;  ///< Metres.
  double jump_dist_m = 0;                             ///< How far the solved position is ahead of the reference.
};

/// The verdict on one sample, and what it rests on.
struct DisturbanceReport {
  bool disturbed = false;
  double error = -1;  ///< The fit error that was given.
  double error_threshold = NAN;
  double corrected_error = NAN;  ///< The part of it that the coil's motion does not explain.
  double mismatch_rate = NAN;    ///< Degrees per second, as is its threshold.
  double mismatch_threshold = NAN;
};

/// What the estimator expects of this sample from the gyroscopes.
struct PredictedMotion {
  Eigen::Matrix3d tx_from_coil;
  double rel_rate_rps;
};

/// `motion` is empty while the estimator has not started; the verdict is then clean.
DisturbanceReport update_disturbance(DisturbanceState& state, const ChannelEstimatorConfig& config,
                                     const IndicatorSwitches& switches, const EstimatorPoseInput& input,
                                     const ImuReadings& imu, const std::optional<PredictedMotion>& motion);

}  // namespace velmora_magsensor
