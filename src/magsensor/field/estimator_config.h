// The calibration and the tuning of a channel's estimator.
//
// A fit error is the norm of the solver's residual over the norm of the measurement.
#pragma once

#include <Eigen/Core>
#include <filesystem>
#include <optional>

#include "magsensor/field/channel_model.h"

namespace velmora_magsensor {

struct DisturbanceSettings {
  // Entering and leaving the disturbed state.
  int enter_frames = 3;
  int exit_frames = 20;
  double exit_ratio = 0.8;           ///< Of the fit error to its threshold.
  double indicator_window_s = 0.03;  ///< How long a high error or a missing pose must last to count.
  int ring_b_frames = 2;             ///< So many high errors in a row enter at once.
  double slow_rate_dps = 20;
  double gyro_saturation_dps = 2250;

  // The fit error that motion explains: base + gain·(radians turned in one sample)².
  double rate_error_base = 0.036;
  double rate_error_gain = 1.3;

  // The threshold of the fit error, which rises with the averaged rate beyond the knee.
  double error_thr_base = 0.08;
  double error_thr_knee_dps = 400;
  double error_thr_slope = 0.001286;
  double error_thr_max = 0.3147;
  double rate_ema_alpha = 0.2;

  // The magnetic orientation against one that the gyroscopes carry on from the last good sample.
  double ref_reset_error = 0.1;  ///< Below this corrected error a sample is good.
  int mismatch_history = 10;
  double mismatch_base_dps = 20;
  double mismatch_slope = 0.6;
  double mismatch_rate_max_dps = 60;

  // The solved position against one that moves only as fast as the IMUs make believable.
  double fast_jump_mm = 15;
  double ref_slew_mm = 5;            ///< Per sample, at rest.
  double ref_slew_acc_gain = 25;     ///< Millimetres more per g.
  double ref_slew_rate_gain = 0.03;  ///< Millimetres more per degree a second.
  double acc_dead_band_g = 0.05;
  double rate_dead_band_dps = 5;
};

struct ChannelEstimatorConfig {
  // Calibration.
  Eigen::Matrix3d R_ic = Eigen::Matrix3d::Identity();       ///< Coil axes to the axes of the channel's IMU.
  Eigen::Matrix3d R_tx_tilt = Eigen::Matrix3d::Identity();  ///< The transmitter IMU's axes to the transmitter's.
  Eigen::Vector3d g_dir_tx = Eigen::Vector3d::UnitZ();
  Eigen::Matrix3d R_att_rigid = Eigen::Matrix3d::Identity();
  Eigen::Vector3d gyro_bias_rx = Eigen::Vector3d::Zero();  ///< rad/s in coil axes.
  Eigen::Vector3d gyro_bias_tx = Eigen::Vector3d::Zero();  ///< rad/s in transmitter axes.
  Eigen::Vector3d acc_scale = Eigen::Vector3d::Ones();
  Eigen::Vector3d acc_bias = Eigen::Vector3d::Zero();
  bool use_tx_imu = true;
  double rate_hz = 100;
  double gravity = 9.81;

  // Uncertainty at the start, and process noise.
  double att_sigma0_deg = 5;
  double bias_sigma0_rx_dps = 0.05;
  double bias_sigma0_tx_dps = 0.5;
  double gyro_noise_dps = 0.02;
  double gyro_noise_rate_factor = 0.01;
  double bias_walk_rx_dps = 0.002;
  double bias_walk_tx_dps = 0.005;

  // The magnetic orientation.
  double error_good = 0.05;  ///< Only a fit with less than half this error corrects the filter.
  double att_sigma_good_deg = 0.5;
  double att_sigma_scale_max = 100;  ///< On the variance of the heading while disturbed.
  double max_rejects = 1e6;          ///< After so many withheld measurements one is let through,
  double max_reject_s = 10;          ///< or after so long.
  double att_accept_max_deg = 15;    ///< Gravity is learnt only from orientations whose residual is below this,
  double att_dev_max_deg = 1;        ///< and scatters less than this.

  // Gravity, and the transmitter at rest.
  double grav_sigma_deg = 0.5;
  double tx_grav_sigma_deg = 2;
  bool learn_grav_ref = true;
  double grav_tau_s = 5;
  double tx_still_rate_dps = 3;
  double tx_zero_rate_sigma_deg = 0.1;

  // Holding and limiting the output.
  bool stillness_gate = true;  ///< Without it no IMU ever counts as still.
  bool hold_when_still = true;
  double pos_hold_scale = 30;
  double pos_limit_mm = 220;

  DisturbanceSettings disturbance;

  double sample_period_s() const;

  /// The whole number of samples nearest to a duration.
  long samples_in(double duration_s) const;
};

/// A rate that is not positive is taken from the calibration. With a `calibration_path`, the transmitter IMU's
/// mounting comes from "Ric_tx_tilt.csv" beside it, or from that file itself, in place of `Ric_tx`.
ChannelEstimatorConfig make_estimator_config(const ChannelModelParams& params, bool use_tx_imu,
                                             const std::filesystem::path& calibration_path, double rate_hz);

/// The first nine numbers, column by column, of a file that holds nothing but numbers, commas and line ends.
std::optional<Eigen::Matrix3d> read_tilt_file(const std::filesystem::path& path);

/// The tilt if it is at most 5°, else the identity.
Eigen::Matrix3d tilt_within_limit(const Eigen::Matrix3d& tilt);

}  // namespace velmora_magsensor
