// An IMU reading as the filters take it, and the short histories from which a channel is acquired.
#pragma once

#include <Eigen/Core>
#include <type_traits>
#include <vector>

namespace velmora_magsensor {

/// In the IMU's own axes.
struct ImuSample {
  Eigen::Vector3d acc_g = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro_dps = Eigen::Vector3d::Zero();
};

/// Whether all values are finite and the acceleration is one that a hand can have.
bool imu_sample_valid(const ImuSample& sample);

inline constexpr size_t kImuHistoryLength = 10;

/// Appends an IMU sample, or what was recorded with one, and keeps the newest `kImuHistoryLength` entries.
template <typename Entry>
void push_imu_history(std::vector<Entry>& history, const std::type_identity_t<Entry>& entry) {
  if (history.size() >= kImuHistoryLength) history.erase(history.begin());
  history.push_back(entry);
}

}  // namespace velmora_magsensor
