/*
 * Converts raw IMU words to physical units, with no state between calls.
 */
#include "magsensor/imu/imu_block.h"

namespace velmora_magsensor {

ImuBlock scale_imu_words(const ImuWords& words) {
  constexpr double kGPerCount = 0.000244;
  constexpr double kDpsPerCount = 0.14;
  using Words = Eigen::Matrix<uint16_t, 6, 1>;
  // The step through `int16_t` restores the sign: 0xFFFF becomes −1 count, or −0.000244 g, instead
  // of 65535. The seventh word is left out, so it cannot make a block valid.
  const Eigen::Matrix<double, 6, 1> counts = Eigen::Map<const Words>(words.data()).cast<int16_t>().cast<double>();
  return {words, kGPerCount * counts.head<3>(), kDpsPerCount * counts.tail<3>(), (counts.array() != 0).any()};
}

}  // namespace velmora_magsensor
