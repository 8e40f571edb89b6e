// The turn of a channel's heading under which its attitude relative to the transmitter wobbles least.
//
// The cost of a turn is the variance of that attitude's roll plus that of its pitch, in deg², over a set of samples.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "magsensor/orientation/channel_alignment.h"

namespace velmora_magsensor {

struct BlindYawSample {
  ImuPair imus;
  Eigen::Vector3d rx_rate_dps;
  Eigen::Vector3d tx_rate_dps;
  uint32_t frame = 0;
};

inline constexpr size_t kBlindYawSampleCount = 200;

struct YawCandidate {
  double yaw_deg = 0.0;
  double cost = std::numeric_limits<double>::infinity();
};

/// The cheapest turn within ±90°, to a tenth of a degree. Its cost is infinite when the alignment is not valid or
/// fewer than two samples are usable.
YawCandidate search_yaw(std::span<const BlindYawSample, kBlindYawSampleCount> samples,
                        const ChannelAlignment& alignment);

}  // namespace velmora_magsensor
