// The record that the reader thread publishes for each tracked sample. Poses are relative to the transmitter.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <cstdint>

#include "base/fingers.h"

namespace vx {

struct MagBridgeCoil {
  Eigen::Vector3d pos_mm = Eigen::Vector3d::Zero();
  Eigen::Quaterniond quat = Eigen::Quaterniond::Identity();
  bool valid = false;
  bool interference = false;  ///< The pose is held or predicted, not measured.
  float confidence = 0.0F;    ///< 0 to 1.
};

struct MagBridgeImu {
  std::array<uint16_t, 7> raw{};  ///< As received: acceleration, angular rate and one further word.
  bool valid = false;
  Eigen::Vector3d acc_g = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro_dps = Eigen::Vector3d::Zero();
};

struct MagBridgeFrame {
  uint32_t frame_seq = 0;        ///< The runtime's frame number, from 1.
  uint32_t device_seq = 0;       ///< The glove's sample sequence, extended to 32 bits.
  uint64_t publish_counter = 0;  ///< How many frames the bridge has published, this one included.
  uint64_t time_ns = 0;          ///< The monotonic clock at publication.
  PerChannel<MagBridgeCoil> coils;
  PerChannel<MagBridgeImu> imus;
  MagBridgeImu tx_imu;
  Eigen::Quaterniond tx_quat = Eigen::Quaterniond::Identity();
  bool tx_quat_valid = false;
};

}  // namespace vx
