/*
 * Follows a coil's orientation by integrating gyroscope rates and pulling the result back with
 * measurements. Prediction turns the orientation and widens the covariance; correction spreads a
 * measurement of one block over all nine error values through their correlations, which is how
 * orientation can also teach the biases. Corrections are folded into the orientation and biases at
 * once, so no error state is kept between calls.
 */
#include "magsensor/field/attitude_filter.h"

#include <Eigen/LU>

#include "geometry/rotation.h"
#include "geometry/so3.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using Covariance = AttitudeFilter::Covariance;
using enum AttitudeFilter::Block;

Covariance block_variances(double rotation, double rx_bias, double tx_bias) {
  Eigen::Matrix<double, 9, 1> diagonal;
  diagonal << Vector3d::Constant(rotation), Vector3d::Constant(rx_bias), Vector3d::Constant(tx_bias);
  return diagonal.asDiagonal();
}

void propagate_covariance(Covariance& p, const Covariance& transition, const Covariance& noise) {
  p = transition * p * transition.transpose() + noise;
}

// Multiplies on the right, so the vector is in coil axes, as the error state's turn is. The
// projection stops rounding from wearing away orthogonality.
void turn(AttitudeFilter& filter, const Vector3d& rotation_vector) {
  filter.R = vx::project_to_so3(filter.R * vx::so3_exp(rotation_vector));
}

}  // namespace

AttitudeFilter::AttitudeFilter(const ChannelEstimatorConfig& config)
    : b_rx(config.gyro_bias_rx),
      b_tx(config.gyro_bias_tx),
      P(block_variances(variance_of_deg(config.att_sigma0_deg), variance_of_deg(config.bias_sigma0_rx_dps),
                        variance_of_deg(config.bias_sigma0_tx_dps))) {}

BodyRates estimator_predict(AttitudeFilter& filter, const ChannelEstimatorConfig& config, const ImuReadings& imu) {
  const double dt = config.sample_period_s();
  BodyRates rates = body_rates(config, imu, filter.R, filter.b_rx, filter.b_tx);
  turn(filter, dt * rates.relative);

  Covariance transition = Covariance::Identity();
  transition.block<3, 3>(kRotation, kRotation) -= dt * vx::so3_hat(rates.relative);
  transition.block<3, 3>(kRotation, kRxBias) = -dt * Matrix3d::Identity();
  // The two biases enter the relative rate with opposite signs. Without a transmitter reading this
  // block stays zero and the noise below adds nothing to that bias.
  if (imu.tx) transition.block<3, 3>(kRotation, kTxBias) = dt * filter.R.transpose();

  // Faster turning is trusted less: a factor of 0.01, a base of 0.1 and a sum of 200 °/s give a
  // deviation of 2.1.
  const double rate_sum_dps = (rates.rx.norm() + rates.tx.norm()) * vx::kDegPerRad;
  const Covariance noise_density =
      block_variances(variance_of_deg(config.gyro_noise_rate_factor * rate_sum_dps + config.gyro_noise_dps),
                      variance_of_deg(config.bias_walk_rx_dps), imu.tx ? variance_of_deg(config.bias_walk_tx_dps) : 0);
  propagate_covariance(filter.P, transition, dt * noise_density);
  return rates;
}

void estimator_correct(AttitudeFilter& filter, const AttitudeMeasurement& measurement) {
  const auto& [residual, block, jacobian, noise] = measurement;
  // The measurement depends on one block, so three columns of the covariance are enough.
  const Eigen::Matrix<double, 9, 3> cross_covariance = filter.P.middleCols<3>(block) * jacobian.transpose();
  // The inverse below is not checked. Positive definite noise keeps this matrix invertible even
  // where the covariance is zero.
  const Matrix3d innovation_covariance = jacobian * cross_covariance.middleRows<3>(block) + noise;
  const Eigen::Matrix<double, 9, 3> gain = cross_covariance * innovation_covariance.inverse();

  const Eigen::Matrix<double, 9, 1> error = gain * residual;
  turn(filter, error.segment<3>(kRotation));
  filter.b_rx += error.segment<3>(kRxBias);
  filter.b_tx += error.segment<3>(kTxBias);

  // Joseph's form keeps the covariance symmetric and positive.
  Covariance kept = Covariance::Identity();
  kept.middleCols<3>(block) -= gain * jacobian;
  propagate_covariance(filter.P, kept, gain * noise * gain.transpose());
}

// Converts before squaring: 2° is 0.0349 rad, hence 0.00122 rad².
double variance_of_deg(double sigma_deg) {
  const double sigma = sigma_deg * vx::kRadPerDeg;
  return sigma * sigma;
}

}  // namespace velmora_magsensor
