/*
 * Averages the rates of 200 consecutive still samples into a bias. A single sample that is not
 * still restarts the sum, and once the bias is set, further samples are ignored.
 */
#include "magsensor/orientation/gyro_zero_bias.h"

#include "geometry/rotation.h"

namespace velmora_magsensor {

bool GyroZeroBias::update(const ImuSample& sample) {
  constexpr double kGravity = 9.81;
  if (bias_dps_) return false;
  if (!still_detect(acc_window_, rate_window_, kZeroBiasStillThresholds,
                    static_cast<float>(sample.acc_g.norm() * kGravity),
                    static_cast<float>(sample.gyro_dps.norm() * vx::kRadPerDeg))) {
    sum_dps_.setZero();
    count_ = 0;
    return false;
  }
  sum_dps_ += sample.gyro_dps;
  if (++count_ < kWindow) return false;
  bias_dps_ = sum_dps_ / kWindow;
  return true;
}

}  // namespace velmora_magsensor
