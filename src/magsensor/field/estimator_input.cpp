/*
 * Turns one sample's gyroscope readings into bias-corrected rates of the coil, of the transmitter,
 * and of one against the other.
 */
#include "magsensor/field/estimator_input.h"

#include "geometry/rotation.h"

namespace velmora_magsensor {

BodyRates body_rates(const ChannelEstimatorConfig& config, const ImuReadings& imu, const Eigen::Matrix3d& tx_from_coil,
                     const Eigen::Vector3d& bias_rx, const Eigen::Vector3d& bias_tx) {
  BodyRates rates;
  rates.rx = config.R_ic.transpose() * (vx::kRadPerDeg * imu.rx.gyro_dps) - bias_rx;
  // The biases are in body axes, so they come off after the rotation.
  if (imu.tx) rates.tx = config.R_tx_tilt * (vx::kRadPerDeg * imu.tx->gyro_dps) - bias_tx;
  rates.tx_in_coil = tx_from_coil.transpose() * rates.tx;
  rates.relative = rates.rx - rates.tx_in_coil;
  return rates;
}

}  // namespace velmora_magsensor
