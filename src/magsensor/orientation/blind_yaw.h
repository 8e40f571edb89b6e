// Finds the heading of a channel's filter without the magnetic field.
//
// While a finger moves as one body with the back of the hand, its attitude relative to the transmitter is constant.
// With a wrong heading it seems to wobble as the hand turns, so the heading is the one that makes it wobble least.
// Samples are gathered over as many rigid stretches as it takes, within the last 20 seconds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "magsensor/orientation/filter_bank.h"
#include "magsensor/orientation/status_log.h"

namespace velmora_magsensor {

struct BlindYawSample {
  ImuPair imus;
  Eigen::Vector3d rx_rate_dps;
  Eigen::Vector3d tx_rate_dps;
  uint32_t frame = 0;
};

/// The variances of the relative attitude's roll and pitch, summed, in deg², had the channel's heading been turned by
/// `yaw_deg`. Infinite with fewer than two usable samples.
double blind_yaw_cost(double yaw_deg, std::span<const BlindYawSample> samples, const ChannelAlignment& alignment);

class BlindYaw {
 public:
  static constexpr size_t kSampleCount = 200;

  BlindYaw() { samples_.reserve(kSampleCount); }

  /// Takes a sample of rigid motion, if both IMUs turn briskly in it. Only the newest are kept.
  void add(const BlindYawSample& sample);

  /// With enough samples of a varied motion, searches the heading and turns the channel's filter to it; true when it
  /// did. Samples are kept while more of them could help.
  bool solveBlindYaw(uint32_t frame, OrientationFilterBank& bank, int channel, const ChannelLog& log);

  /// `solveBlindYaw` at the end of a rigid stretch, or a line that says how many samples are still missing.
  bool finish_segment(uint32_t frame, OrientationFilterBank& bank, int channel, const ChannelLog& log);

  void clear() { samples_.clear(); }
  size_t size() const { return samples_.size(); }

 private:
  void drop_stale(uint32_t frame);

  std::vector<BlindYawSample> samples_;  ///< Oldest first.
};

}  // namespace velmora_magsensor
