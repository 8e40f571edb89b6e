/*
 * Screens a single IMU reading and keeps no state.
 */
#include "magsensor/imu/imu_sample.h"

namespace velmora_magsensor {

bool imu_sample_valid(const ImuSample& sample) {
  constexpr double kMinAccG = 0.1;
  constexpr double kMaxAccG = 5.0;
  const double acc_g = sample.acc_g.norm();
  // A NaN or infinite acceleration fails one of the two comparisons, so only the rates need
  // `allFinite`.
  return sample.gyro_dps.allFinite() && acc_g > kMinAccG && acc_g < kMaxAccG;
}

}  // namespace velmora_magsensor
