/*
 * Chains the calibration rotations and two filter orientations into the attitude of a coil in the
 * output frame. The chain has two halves that meet at the filters' worlds, so that a heading turn
 * can be put between them. The heading estimate runs the same chain backwards, taking the magnetic
 * attitude as the result and solving for the turn in the middle. Transposes serve as inverses
 * throughout, which holds for pure rotations only.
 */
#include "magsensor/orientation/channel_alignment.h"

#include "geometry/rotation.h"

namespace velmora_magsensor {

using Eigen::Quaterniond;
using vx::quat_to_rotation;
using vx::rotation_to_quat;

bool ChannelAlignment::isValid() const {
  return calibrated && imu_from_coil.allFinite() && tx_from_tx_imu.allFinite() && output_rotation.allFinite();
}

ImuPair ImuPair::with_heading_turned(double angle_deg) const {
  // Multiplying from the left turns about the world's vertical; from the right it would be the
  // IMU's own z axis.
  return {heading_turn(angle_deg) * vx::normalized_or_identity(rx), tx};
}

Quaterniond heading_turn(double angle_deg) {
  return Quaterniond(Eigen::AngleAxisd(angle_deg * vx::kRadPerDeg, Eigen::Vector3d::UnitZ()));
}

double heading_of_deg(const Quaterniond& q) { return 2 * std::atan2(q.z(), q.w()) * vx::kDegPerRad; }

Quaterniond AttitudeChain::close(const Eigen::Matrix3d& tx_world_from_rx_world) const {
  return vx::normalized_or_identity(
      rotation_to_quat(output_from_tx_world * tx_world_from_rx_world * rx_world_from_coil));
}

AttitudeChain attitude_chain(const ImuPair& imus, const ChannelAlignment& alignment) {
  return {alignment.output_rotation * alignment.tx_from_tx_imu * quat_to_rotation(imus.tx).transpose(),
          quat_to_rotation(imus.rx) * alignment.imu_from_coil};
}

ImuAttitude channel_relative_attitude(const ImuPair& imus, const ChannelAlignment& alignment) {
  if (!imus.finite() || !alignment.isValid()) return {};
  // The identity takes both worlds to share one heading, so an error in the channel's heading
  // passes straight into the result.
  const Quaterniond quat = attitude_chain(imus, alignment).close(Eigen::Matrix3d::Identity());
  return {.quat = quat, .valid = quat.coeffs().allFinite()};
}

double relative_heading_deg(const ImuPair& imus, const Quaterniond& magnetic, const ChannelAlignment& alignment) {
  if (!imus.finite() || !magnetic.coeffs().allFinite() || !alignment.isValid()) return 0.0;
  const Quaterniond tx_world_from_tx =
      rotation_to_quat(quat_to_rotation(imus.tx) * alignment.tx_from_tx_imu.transpose());
  const Quaterniond tx_from_coil = rotation_to_quat(alignment.output_rotation.transpose() * quat_to_rotation(magnetic));
  const Quaterniond rx_world_from_coil = rotation_to_quat(quat_to_rotation(imus.rx) * alignment.imu_from_coil);
  // The coil cancels out of the product, which leaves the turn from the channel's world to the
  // transmitter's. Wrapping removes the sign ambiguity of quaternions: 190° becomes −170°.
  return vx::wrap_deg(heading_of_deg(tx_world_from_tx * tx_from_coil * rx_world_from_coil.conjugate()));
}

}  // namespace velmora_magsensor
