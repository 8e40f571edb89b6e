/*
 * Runs one filter for the transmitter and one per channel, and derives relative attitudes and rate
 * comparisons from them. The transmitter's rate doubles as the sign that it has had a sample;
 * until then channel updates are refused and orientations come back empty.
 */
#include "magsensor/orientation/filter_bank.h"

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

void feed(VQF& filter, const Eigen::Vector3d& rate_dps, const Eigen::Vector3d& acc_g) {
  constexpr double kGravity = 9.806;
  // The filter is fed rad/s and m/s², so 1 g goes in as 9.806.
  filter.updateGyr(rate_dps * vx::kRadPerDeg);
  filter.updateAcc(acc_g * kGravity);
}

}  // namespace

void OrientationFilterBank::update_transmitter(const Eigen::Vector3d& rate_dps, const Eigen::Vector3d& acc_g) {
  feed(tx_filter_, rate_dps, acc_g);
  tx_rate_dps_ = rate_dps.norm();
}

bool OrientationFilterBank::update_channel(int channel, const Eigen::Vector3d& rate_dps, const Eigen::Vector3d& acc_g) {
  Channel& state = channels_[channel];
  if (!ready() || !state.alignment.isValid()) return false;
  feed(state.filter, rate_dps, acc_g);
  // Compares with the rate of the latest transmitter sample, which is why the transmitter has to
  // be updated first.
  state.auto_cal.update(rate_dps.norm(), *tx_rate_dps_);
  return true;
}

std::optional<Eigen::Quaterniond> OrientationFilterBank::txQuat6D() const {
  const Eigen::Quaterniond quat = tx_filter_.quat6D();
  if (!ready() || !quat.coeffs().allFinite()) return std::nullopt;
  return quat;
}

std::optional<ImuPair> OrientationFilterBank::quat6D(int channel) const {
  const ImuPair imus = {channels_[channel].filter.quat6D(), tx_filter_.quat6D()};
  if (!ready() || !imus.finite()) return std::nullopt;
  return imus;
}

ImuAttitude OrientationFilterBank::relativeAttitude(int channel) const {
  const Channel& state = channels_[channel];
  const std::optional<ImuPair> imus = quat6D(channel);
  ImuAttitude attitude = imus ? channel_relative_attitude(*imus, state.alignment) : ImuAttitude{};
  // Filled in after the attitude, whose assignment would overwrite them, and also when that
  // attitude is invalid.
  attitude.rigid = state.auto_cal.rigid();
  attitude.rx_rate_dps = state.auto_cal.rx_rate_dps();
  attitude.tx_rate_dps = state.auto_cal.tx_rate_dps();
  attitude.rate_diff_dps = std::abs(attitude.rx_rate_dps - attitude.tx_rate_dps);
  return attitude;
}

bool OrientationFilterBank::apply_heading_offset_deg(int channel, double angle_deg) {
  Channel& state = channels_[channel];
  // The alignment is tested before the filter is touched, so a refusal leaves both filter and sum
  // unchanged. Otherwise the sum wraps: 170° plus 20° gives −170°.
  if (!state.alignment.isValid() || !state.filter.rotateHeading(heading_turn(angle_deg))) return false;
  state.heading_applied_deg = vx::wrap_deg(state.heading_applied_deg + angle_deg);
  return true;
}

}  // namespace velmora_magsensor
