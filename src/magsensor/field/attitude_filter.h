// An error-state Kalman filter for a coil's orientation relative to the transmitter and for both gyroscope biases.
//
// The error state is (δθ, δb_rx, δb_tx), where the true orientation is R·exp(δθ). Angles are in radians.
#pragma once

#include <Eigen/Core>

#include "magsensor/field/estimator_input.h"

namespace velmora_magsensor {

struct AttitudeFilter {
  using Covariance = Eigen::Matrix<double, 9, 9>;

  /// Where each part of the error state begins.
  enum Block { kRotation = 0, kRxBias = 3, kTxBias = 6 };

  AttitudeFilter() = default;
  explicit AttitudeFilter(const ChannelEstimatorConfig& config);

  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();  ///< Coil axes to transmitter axes.
  Eigen::Vector3d b_rx = Eigen::Vector3d::Zero();   ///< In coil axes.
  Eigen::Vector3d b_tx = Eigen::Vector3d::Zero();   ///< In transmitter axes.
  Covariance P = Covariance::Zero();
};

/// Advances by one sample with the gyroscopes, and returns the rates that it used.
BodyRates estimator_predict(AttitudeFilter& filter, const ChannelEstimatorConfig& config, const ImuReadings& imu);

/// Three values that depend on one block of the error state.
struct AttitudeMeasurement {
  Eigen::Vector3d residual;  ///< Measured less expected.
  AttitudeFilter::Block block;
  Eigen::Matrix3d jacobian;  ///< Of the expected values by that block.
  Eigen::Matrix3d noise;     ///< Covariance.
};

void estimator_correct(AttitudeFilter& filter, const AttitudeMeasurement& measurement);

/// The variance in rad² of a standard deviation in degrees; likewise for rates.
double variance_of_deg(double sigma_deg);

}  // namespace velmora_magsensor
