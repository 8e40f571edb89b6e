// The frame that a faultless runtime would publish for a simulated sample. Needs `vx_sim`.
#pragma once

#include "link/bridge_frame.h"
#include "sim/wearer.h"

namespace vx_test {

/// Steps the wearer. The poses are the truth; the IMU readings keep their noise and bias.
inline vx::MagBridgeFrame next_ideal_frame(vx_sim::Wearer& wearer) {
  const vx_sim::Sample sample = wearer.step();
  const vx_sim::Truth truth = wearer.truth(sample.sequence);
  const auto published = [](const Eigen::Vector3d& v) { return Eigen::Vector3d(-v.y(), -v.x(), -v.z()); };

  vx::MagBridgeFrame frame;
  frame.device_seq = sample.sequence;
  frame.publish_counter = frame.frame_seq = sample.sequence + 1;
  frame.time_ns = frame.publish_counter * 1'000'000'000 / vx_sim::kSampleRateHz;
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    const vx::Pose& coil = truth.coils_mm[channel];
    const vx_sim::ImuReading& imu = sample.receivers[channel].imu;
    frame.coils[channel] = {.pos_mm = coil.position, .quat = coil.orientation, .valid = true, .confidence = 1.0F};
    frame.imus[channel] = {.valid = true, .acc_g = published(imu.acc_g), .gyro_dps = published(imu.gyro_dps)};
  }
  frame.tx_imu = {.valid = true, .acc_g = sample.tx_imu.acc_g, .gyro_dps = sample.tx_imu.gyro_dps};
  frame.tx_quat = truth.world_from_tx;
  frame.tx_quat_valid = true;
  return frame;
}

}  // namespace vx_test
