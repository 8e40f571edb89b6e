// How fast a channel's IMU and the transmitter's are turning.
#pragma once

#include <Eigen/Core>
#include <utility>

namespace velmora_magsensor {

/// Of one IMU, calibrated and without its zero bias.
class AngularRate {
 public:
  /// Once per sample: the first with its rate, the second when it is not usable.
  void update(const Eigen::Vector3d& rate_dps) {
    was_fast_ = std::exchange(fast_, rate_dps.norm() >= kFastRotationDps);
    dps_ = rate_dps;
  }
  void update_unknown() {
    was_fast_ = std::exchange(fast_, true);
    dps_.setZero();
  }

  /// Zero while the rate is not known.
  const Eigen::Vector3d& dps() const { return dps_; }

  /// Too fast for the IMU and the coil to be compared, or not known.
  bool fast() const { return fast_; }
  bool was_fast() const { return was_fast_; }  ///< One sample earlier.

 private:
  static constexpr double kFastRotationDps = 300.0;

  Eigen::Vector3d dps_ = Eigen::Vector3d::Zero();
  bool fast_ = true;
  bool was_fast_ = false;
};

struct ChannelRates {
  AngularRate rx;
  AngularRate tx;
};

}  // namespace velmora_magsensor
