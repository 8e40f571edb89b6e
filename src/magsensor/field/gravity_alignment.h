// Gravity as a check on a coil's tilt while its IMU is still.
//
// With a still transmitter the two accelerometers are compared directly; otherwise the coil's is compared with the
// direction of gravity as it was last known in the transmitter frame. Directions are unit vectors that point up.
#pragma once

#include <Eigen/Core>
#include <optional>

#include "magsensor/field/attitude_filter.h"

namespace velmora_magsensor {

/// The direction in which a still accelerometer reads, in the axes of its body; empty when it reads nothing.
std::optional<Eigen::Vector3d> measured_up(const Eigen::Matrix3d& body_from_imu, const Eigen::Vector3d& acc_g);

class GravityAlignment {
 public:
  GravityAlignment() = default;
  explicit GravityAlignment(const ChannelEstimatorConfig& config);

  /// With the transmitter's IMU: turns with its gyroscope, and leans towards `tx_up` when it is still.
  void follow_transmitter(const Eigen::Vector3d& tx_rate_rps, const std::optional<Eigen::Vector3d>& tx_up, double dt);

  /// Without that IMU.
  void follow_reference() { gravity_dir_ = gravity_ref_; }

  /// Learn slowly from the coil's up direction, carried into the transmitter frame by a trusted magnetic orientation.
  void learn_reference(const Eigen::Vector3d& coil_up_in_tx);
  void learn_tilt_offset(const Eigen::Vector3d& coil_up_in_tx, const Eigen::Vector3d& tx_up);

  AttitudeMeasurement against_direction(const Eigen::Matrix3d& tx_from_coil, const Eigen::Vector3d& coil_up) const;
  AttitudeMeasurement against_transmitter(const Eigen::Matrix3d& tx_from_coil, const Eigen::Vector3d& coil_up,
                                          const Eigen::Vector3d& tx_up) const;

  /// The axis of the coil's heading.
  Eigen::Vector3d up_in_coil(const Eigen::Matrix3d& tx_from_coil) const;

  /// How far the learnt reference is from the calibrated direction.
  double reference_angle_deg() const;
  double tilt_offset_deg() const;

 private:
  double learning_rate_ = 0;  ///< Per sample.
  double direction_variance_ = 0;
  double transmitter_variance_ = 0;

  Eigen::Vector3d g_hat_ = Eigen::Vector3d::UnitZ();       ///< As calibrated.
  Eigen::Vector3d gravity_ref_ = g_hat_;                   ///< As learnt without the transmitter's IMU.
  Eigen::Vector3d gravity_dir_ = g_hat_;                   ///< Now.
  Eigen::Vector3d tilt_offset_ = Eigen::Vector3d::Zero();  ///< The lasting disagreement of the two accelerometers.
};

}  // namespace velmora_magsensor
