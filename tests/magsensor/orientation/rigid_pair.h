// A receiver module fixed to the transmitter, both askew in every way, feeding channel 1 of a filter bank.
#pragma once

#include "geometry/rotation.h"
#include "magsensor/orientation/filter_bank.h"
#include "magsensor/orientation/status_log.h"

namespace velmora_magsensor {

inline Eigen::Matrix3d turn(double roll_deg, double pitch_deg, double yaw_deg) {
  return vx::euler_deg_to_rotation({roll_deg, pitch_deg, yaw_deg});
}

inline Eigen::Quaterniond turn_about_x(double angle_deg) { return Eigen::Quaterniond(turn(angle_deg, 0, 0)); }

class RigidPair {
 public:
  static constexpr int kChannel = vx::kIndex;

  /// At rest, with the channel's filter in need of a turn by `heading_error_deg`.
  explicit RigidPair(double heading_error_deg) {
    // The bank needs the alignment before its first sample and before any heading is compared. The
    // private members already have their values when this body runs.
    bank.set_alignment(kChannel, alignment_);
    move_to(Eigen::Matrix3d::Identity());
    // The filter's own heading error is measured first and all but the requested part is taken
    // out. If it needs a turn of 30 and 40 is requested, the offset is -10 and 40 remains.
    const double natural_deg = relative_heading_deg(*bank.quat6D(kChannel), true_attitude(), alignment_);
    bank.apply_heading_offset_deg(kChannel, natural_deg - heading_error_deg);
  }

  /// One sample.
  void move_to(const Eigen::Matrix3d& world_from_tx) {
    // The step is expressed in the transmitter's frame, as a gyroscope feels it. Without a turn
    // the angle is zero, and so is the rate, whatever the axis.
    const Eigen::AngleAxisd step(world_from_tx_.transpose() * world_from_tx);
    const Eigen::Vector3d rate_dps = step.axis() * step.angle() * vx::kDegPerRad * vx::kSampleRateHz;
    // The third row is the world's vertical seen from the transmitter, which is what an
    // accelerometer reads in g when nothing else accelerates it.
    const Eigen::Vector3d up = world_from_tx.row(2);
    const Eigen::Matrix3d tx_imu_from_tx = alignment_.tx_from_tx_imu.transpose();
    const Eigen::Matrix3d rx_imu_from_tx = alignment_.imu_from_coil * tx_from_coil_.transpose();
    tx_rate_dps = tx_imu_from_tx * rate_dps;
    // Both IMUs get the same motion, merely rotated into their own frames, so their rates have
    // equal length.
    rx_rate_dps = rx_imu_from_tx * rate_dps;
    bank.update_transmitter(tx_rate_dps, tx_imu_from_tx * up);
    bank.update_channel(kChannel, rx_rate_dps, rx_imu_from_tx * up);
    // The next step is measured from here, so this must follow the computation of the rate.
    world_from_tx_ = world_from_tx;
    ++frame;
  }

  Eigen::Quaterniond true_attitude() const { return Eigen::Quaterniond(alignment_.output_rotation * tx_from_coil_); }
  double attitude_error_deg() const {
    return vx::quat_angle_deg(bank.relativeAttitude(kChannel).quat, true_attitude());
  }
  ChannelLog log() { return {status, kChannel, frame}; }

  OrientationFilterBank bank;
  StatusLog status;
  uint32_t frame = 0;
  Eigen::Vector3d tx_rate_dps;
  Eigen::Vector3d rx_rate_dps;

 private:
  ChannelAlignment alignment_{turn(175, 4, 87), turn(3, -5, 2), turn(-6, 2, 9), true};
  Eigen::Matrix3d tx_from_coil_ = turn(25, -10, 160);
  // Starting at identity makes the constructor's own move a step of zero.
  Eigen::Matrix3d world_from_tx_ = Eigen::Matrix3d::Identity();
};

}  // namespace velmora_magsensor
