// What a channel's estimator is given for one sample.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <optional>

#include "magsensor/field/estimator_config.h"
#include "magsensor/imu/imu_sample.h"

namespace velmora_magsensor {

/// The magnetic solve, in the transmitter frame.
struct EstimatorPoseInput {
  Eigen::Vector3d position = Eigen::Vector3d::Zero();  ///< Metres.
  Eigen::Quaterniond quaternion = Eigen::Quaterniond::Identity();
  bool valid = false;
  double error = -1;  ///< The fit error; negative or not finite when unknown.
};

struct ImuReadings {
  ImuSample rx;
  std::optional<ImuSample> tx;  ///< Only when it is used.
};

/// Angular rates in rad/s, less the gyroscopes' biases.
struct BodyRates {
  Eigen::Vector3d rx = Eigen::Vector3d::Zero();  ///< The coil's, in its own axes.
  Eigen::Vector3d tx = Eigen::Vector3d::Zero();  ///< The transmitter's, in its own axes; zero without its IMU.
  Eigen::Vector3d tx_in_coil = Eigen::Vector3d::Zero();
  Eigen::Vector3d relative = Eigen::Vector3d::Zero();  ///< Of the coil against the transmitter, in coil axes.
};

BodyRates body_rates(const ChannelEstimatorConfig& config, const ImuReadings& imu, const Eigen::Matrix3d& tx_from_coil,
                     const Eigen::Vector3d& bias_rx, const Eigen::Vector3d& bias_tx);

}  // namespace velmora_magsensor
