// How fast a channel's IMU and the transmitter's are turning.
#pragma once

#include <Eigen/Core>
#include <optional>

namespace velmora_magsensor {

/// Of one IMU, calibrated and without its zero bias.
class AngularRate {
 public:
  /// Once per sample; empty for a sample that is not usable.
  void update(const std::optional<Eigen::Vector3d>& rate_dps) {
    was_fast_ = fast();
    rate_dps_ = rate_dps;
  }

  /// Zero while the rate is not known.
  Eigen::Vector3d dps() const { return rate_dps_.value_or(Eigen::Vector3d::Zero()); }

  /// Too fast for the IMU and the coil to be compared, or not known.
  bool fast() const { return !rate_dps_ || rate_dps_->norm() >= kFastRotationDps; }
  bool was_fast() const { return was_fast_; }  ///< One sample earlier.

 private:
  static constexpr double kFastRotationDps = 300.0;

  std::optional<Eigen::Vector3d> rate_dps_;
  bool was_fast_ = false;
};

struct ChannelRates {
  AngularRate rx;
  AngularRate tx;
};

}  // namespace velmora_magsensor
