// What the IMUs alone say about a channel.
#pragma once

#include <Eigen/Geometry>
#include <cmath>

namespace velmora_magsensor {

struct ImuAttitude {
  /// The coil's attitude relative to the transmitter, in the same frame as the magnetic attitude.
  Eigen::Quaterniond quat = Eigen::Quaterniond::Identity();
  bool valid = false;  ///< `quat` is fresh and finite.
  bool rigid = false;  ///< The module moves as one body with the transmitter.

  // Magnitudes of the angular rates; NaN where the channel's filter did not run.
  double rx_rate_dps = NAN;
  double tx_rate_dps = NAN;
  double rate_diff_dps = NAN;
};

}  // namespace velmora_magsensor
