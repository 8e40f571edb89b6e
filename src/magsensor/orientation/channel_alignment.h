// From the orientations of two IMUs to the attitude of a coil relative to the transmitter.
//
// An IMU's orientation takes its axes to its filter's own world. All those worlds have z up, but each has a heading of
// its own; the relative attitude is right once the channel's heading has been turned onto the transmitter's.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "magsensor/orientation/imu_attitude.h"

namespace velmora_magsensor {

/// How the IMUs sit on their coils. Copied from the channel's calibration.
struct ChannelAlignment {
  Eigen::Matrix3d imu_from_coil = Eigen::Matrix3d::Identity();    ///< `imu_R_ic`.
  Eigen::Matrix3d tx_from_tx_imu = Eigen::Matrix3d::Identity();   ///< `Ric_tx`.
  Eigen::Matrix3d output_rotation = Eigen::Matrix3d::Identity();  ///< `R_att_rigid`.
  bool calibrated = false;                                        ///< The calibration gives the IMU's mounting.

  bool isValid() const;
};

/// The orientations of a channel's IMU and the transmitter's at one moment.
struct ImuPair {
  Eigen::Quaterniond rx;
  Eigen::Quaterniond tx;

  bool finite() const { return rx.coeffs().allFinite() && tx.coeffs().allFinite(); }

  /// The pair as it would be with the channel's heading turned.
  ImuPair with_heading_turned(double angle_deg) const;
};

/// The turn about the vertical.
Eigen::Quaterniond heading_turn(double angle_deg);

/// How far `q` turns about the vertical, 2·atan2(z, w): within ±360°, since q and −q differ by a full turn.
double heading_of_deg(const Eigen::Quaterniond& q);

/// The two halves of the way from the coil to the output frame, which meet in the filters' worlds.
struct AttitudeChain {
  Eigen::Matrix3d output_from_tx_world;
  Eigen::Matrix3d rx_world_from_coil;

  /// The relative attitude, were the two worlds related so.
  Eigen::Quaterniond close(const Eigen::Matrix3d& tx_world_from_rx_world) const;
};

AttitudeChain attitude_chain(const ImuPair& imus, const ChannelAlignment& alignment);

/// Fills `quat` and `valid` only.
ImuAttitude channel_relative_attitude(const ImuPair& imus, const ChannelAlignment& alignment);

/// The turn of the channel's heading, within ±180°, that makes its relative attitude agree best with the magnetic one.
/// 0 when an input is unusable.
double relative_heading_deg(const ImuPair& imus, const Eigen::Quaterniond& magnetic, const ChannelAlignment& alignment);

}  // namespace velmora_magsensor
