// The orientation filters of the transmitter and the six channels, and what follows from comparing them.
//
// Rates are in deg/s with the biases that are known removed; accelerations are in g.
#pragma once

#include <optional>

#include "base/clock.h"
#include "base/fingers.h"
#include "magsensor/orientation/channel_alignment.h"
#include "magsensor/orientation/rigid_motion.h"
#include "magsensor/orientation/vqf.h"

namespace velmora_magsensor {

class OrientationFilterBank {
 public:
  void set_alignment(int channel, const ChannelAlignment& alignment) { channels_[channel].alignment = alignment; }
  const ChannelAlignment& alignment(int channel) const { return channels_[channel].alignment; }

  /// In each sample the transmitter comes first.
  void update_transmitter(const Eigen::Vector3d& rate_dps, const Eigen::Vector3d& acc_g);

  /// False, with nothing done, until the transmitter has had a sample and while the channel has no valid alignment.
  bool update_channel(int channel, const Eigen::Vector3d& rate_dps, const Eigen::Vector3d& acc_g);

  /// Empty until the transmitter has had a sample, and when an orientation is not finite.
  std::optional<Eigen::Quaterniond> txQuat6D() const;
  std::optional<ImuPair> quat6D(int channel) const;

  ImuAttitude relativeAttitude(int channel) const;
  const AutoCalState& autoCal(int channel) const { return channels_[channel].auto_cal; }

  /// Turns the channel's filter about the vertical. False when that cannot be done.
  bool apply_heading_offset_deg(int channel, double angle_deg);

  /// The sum of those turns, within ±180°.
  double heading_applied_deg(int channel) const { return channels_[channel].heading_applied_deg; }

 private:
  static VQF new_filter() { return {VqfSettings{}, 1.0 / vx::kSampleRateHz}; }

  struct Channel {
    VQF filter = new_filter();
    ChannelAlignment alignment;
    AutoCalState auto_cal;
    double heading_applied_deg = 0.0;
  };

  bool ready() const { return tx_rate_dps_.has_value(); }

  VQF tx_filter_ = new_filter();
  std::optional<double> tx_rate_dps_;  ///< The magnitude in the transmitter's last usable sample.
  vx::PerChannel<Channel> channels_;
};

}  // namespace velmora_magsensor
