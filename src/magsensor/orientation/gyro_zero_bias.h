// A gyroscope's offset, measured once: the mean rate over the first long enough stretch of rest.
#pragma once

#include <optional>

#include "magsensor/imu/imu_sample.h"
#include "magsensor/imu/stillness.h"

namespace velmora_magsensor {

class GyroZeroBias {
 public:
  static constexpr int kWindow = 200;  ///< Still samples in a row.

  /// True for the one sample that completes the measurement.
  bool update(const ImuSample& sample);

  const std::optional<Eigen::Vector3d>& bias_dps() const { return bias_dps_; }

 private:
  StillWindow acc_window_;
  StillWindow rate_window_;
  Eigen::Vector3d sum_dps_ = Eigen::Vector3d::Zero();
  int count_ = 0;
  std::optional<Eigen::Vector3d> bias_dps_;
};

}  // namespace velmora_magsensor
