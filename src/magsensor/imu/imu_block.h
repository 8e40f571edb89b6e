// One IMU's reading: the words that the glove sends, and what they mean in g and degrees per second.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>

#include "base/fingers.h"

namespace velmora_magsensor {

/// Acceleration x, y, z and angular rate x, y, z, all signed, then one word that is only passed on.
using ImuWords = std::array<uint16_t, 7>;

/// The IMUs of the six channels come first, then the transmitter's.
inline constexpr int kTxImu = vx::kChannelCount;

template <typename T>
using PerImu = std::array<T, vx::kChannelCount + 1>;

/// In the IMU's own axes, scaled but not calibrated.
struct ImuBlock {
  ImuWords raw{};
  Eigen::Vector3d acc_g = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro_dps = Eigen::Vector3d::Zero();
  bool valid = false;  ///< An IMU that is absent reads all zero.
};

ImuBlock scale_imu_words(const ImuWords& words);

}  // namespace velmora_magsensor
