// Fuses a channel's magnetic pose with its own IMU and the transmitter's.
//
// The gyroscopes carry the orientation; the magnetic orientation and gravity correct it. While the field is disturbed
// the magnetic pose is set aside, and while both IMUs are still the pose is held. Positions are in metres in the
// transmitter frame. Inside the filter the orientation includes `R_att_rigid`; input and output are without it.
// The transmitter's IMU is not turned by `R_att_rigid`, so the estimator expects that rotation to be small.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <optional>

#include "magsensor/field/attitude_filter.h"
#include "magsensor/field/disturbance.h"
#include "magsensor/field/gravity_alignment.h"
#include "magsensor/field/pose_record.h"
#include "magsensor/imu/stillness.h"

namespace velmora_magsensor {

/// For diagnosis. All in degrees per second.
struct EstimatorRates {
  Eigen::Vector3d rx_rate = Eigen::Vector3d::Zero();  ///< As read, like `tx_rate`.
  Eigen::Vector3d tx_rate = Eigen::Vector3d::Zero();
  Eigen::Vector3d rx_rate_corrected = Eigen::Vector3d::Zero();  ///< This and the next three are the `BodyRates`.
  Eigen::Vector3d tx_rate_corrected = Eigen::Vector3d::Zero();
  Eigen::Vector3d tx_rate_in_coil = Eigen::Vector3d::Zero();
  Eigen::Vector3d rel_rate = Eigen::Vector3d::Zero();
  double rx_rate_norm_dps = 0;
  double tx_rate_norm_dps = 0;
  double rel_rate_dps = 0;
};

/// The pose means something only when `initialised`.
struct ChannelEstimatorOutput : PoseRecord, DisturbanceReport {
  bool initialised = false;
  bool input_valid = false;
  double weight = 0;     ///< 1 when there is a pose.
  double freshness = 0;  ///< Falls from 1 to 0 while the magnetic pose is missing.

  bool still = false;            ///< Both IMUs are, or the channel's if only that is used.
  double stillness_score = NAN;  ///< At most 1 when still.
  bool use_tx = false;           ///< The transmitter's IMU was used.

  double position_scale = 1;  ///< Above 1 while the position is held.
  double heading_scale = 1;   ///< Above 1 while the magnetic heading is distrusted.
  double position_innovation_mm = 0;
  double residual_angle_deg = 0;  ///< From the filter's orientation to the last measured one.
  double gravity_ref_angle_deg = 0;
  double tilt_offset_deg = 0;
  Eigen::Vector3d b_rx = Eigen::Vector3d::Zero();  ///< The estimated gyroscope biases, rad/s.
  Eigen::Vector3d b_tx = Eigen::Vector3d::Zero();
  EstimatorRates rates = {};
};

/// How the magnetic orientations have been agreeing with the filter.
struct MeasurementRecord {
  struct Scatter {
    double mean_deg;
    double dev_deg;
  };

  double residual_angle_deg = 0;
  std::optional<Scatter> scatter;
  int reject_count = 0;       ///< Withheld in a row because of a disturbance.
  int64_t no_meas_count = 0;  ///< Missing in a row.
  double heading_scale = 1;
};

struct ImuWindows {
  StillWindow acc;
  StillWindow rate;
};

struct ChannelEstimator {
  /// Starts over, with all indicators switched on.
  void reset(const ChannelEstimatorConfig& new_config);

  /// Declares the coil to be there, so that getting there is not taken for a jump.
  void move_to(const Eigen::Vector3d& new_position);

  ChannelEstimatorConfig config;
  IndicatorSwitches indicators;

  bool initialised = false;  ///< From the first valid pose on.
  AttitudeFilter filter;
  Eigen::Matrix3d held_rotation = Eigen::Matrix3d::Identity();
  MeasurementRecord measurements;
  GravityAlignment gravity;
  DisturbanceState detector;
  ImuWindows rx_windows;
  ImuWindows tx_windows;

  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  double position_innovation = 0;
  double position_scale = 1;
};

/// One sample. `tx` is empty when the transmitter's IMU has no usable reading.
ChannelEstimatorOutput estimator_update(ChannelEstimator& estimator, const EstimatorPoseInput& input,
                                        const ImuSample& rx, const std::optional<ImuSample>& tx);

/// Mirrors the position through the transmitter.
void flip_hemisphere(ChannelEstimator& estimator);

}  // namespace velmora_magsensor
