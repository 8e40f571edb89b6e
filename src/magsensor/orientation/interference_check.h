// Finds a disturbed field that still fits the model well, by the tilt it gives the magnetic attitude.
//
// The IMUs know the tilt for certain but not the heading, so a difference that a turn about the vertical explains does
// not count. During and just after fast motion the two attitudes cannot be compared, and the verdict stands.
#pragma once

#include <optional>

#include "magsensor/orientation/channel_alignment.h"
#include "magsensor/orientation/channel_rates.h"

namespace velmora_magsensor {

class InterferenceCheck {
 public:
  /// One frame; returns whether the field counts as disturbed.
  bool vqfInterferenceCheck(const std::optional<Eigen::Quaterniond>& magnetic, const std::optional<ImuPair>& imus,
                            const ChannelAlignment& alignment, const ChannelRates& rates);

 private:
  bool calm(const ChannelRates& rates);

  bool interfered_ = false;
  int contrary_frames_ = 0;  ///< In a row, that speak against `interfered_`.
  int cooldown_frames_ = 0;
};

}  // namespace velmora_magsensor
