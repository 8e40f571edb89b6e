// Finds the heading of a channel's filter without the magnetic field.
//
// While a finger moves as one body with the back of the hand, its attitude relative to the transmitter is constant.
// With a wrong heading it seems to wobble as the hand turns, so the heading is the one that makes it wobble least.
// Samples are gathered over as many rigid stretches as it takes, within the last 20 seconds.
#pragma once

#include <cstdint>
#include <vector>

#include "magsensor/orientation/filter_bank.h"
#include "magsensor/orientation/status_log.h"
#include "magsensor/orientation/yaw_search.h"

namespace velmora_magsensor {

class BlindYaw {
 public:
  BlindYaw() { samples_.reserve(kBlindYawSampleCount); }

  /// Takes a sample of rigid motion, if both IMUs turn briskly in it and it is not the one taken last. Only the newest
  /// are kept. The runtime offers a sample as its IMUs are read, under the number of the frame before, which all
  /// samples of one read share; the frame built from the newest sample offers that one again.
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
