// What the runtime makes of one sample. Poses are relative to the transmitter.
//
// In a finished frame the channels' attitudes and the vectors of their IMUs are in the output axes
// (`compute_output_euler`); the transmitter's entries and all raw words are as the glove gave them.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <cstdint>

#include "base/fingers.h"
#include "magsensor/imu/imu_block.h"

namespace velmora_magsensor {

struct ChannelPose {
  Eigen::Vector3d position = Eigen::Vector3d::Zero();   ///< Millimetres.
  Eigen::Vector3d velocity = Eigen::Vector3d::Zero();   ///< Millimetres per second.
  Eigen::Vector3d euler_deg = Eigen::Vector3d::Zero();  ///< Roll, pitch and yaw of `quaternion`.
  Eigen::Quaterniond quaternion = Eigen::Quaterniond::Identity();
  bool valid = false;
  bool interference = false;  ///< The field is disturbed; the pose is then usually held or predicted.
  float confidence = 1.0F;    ///< 0 to 1.
};

struct RuntimeFrame {
  uint32_t seq = 0;      ///< The frame's number since loading, from 1.
  uint32_t seq_ext = 0;  ///< The glove's sample sequence, extended to 32 bits.
  vx::PerChannel<ChannelPose> channels;
  PerImu<ImuBlock> imu;                                         ///< The channels, then the transmitter at `kTxImu`.
  Eigen::Quaterniond tx_quat = Eigen::Quaterniond::Identity();  ///< In a world with z up and an arbitrary heading.
  bool tx_quat_valid = false;
  std::array<uint16_t, 10> imu_primary{};  ///< The first IMU words of the sample.
  uint32_t batch_index = 0;                ///< How many earlier samples of the same read got no frame.
  float battery_percent = 0.0F;
};

}  // namespace velmora_magsensor
