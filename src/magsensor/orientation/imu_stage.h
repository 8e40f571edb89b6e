// What is done with the seven IMU readings of every sample, before the magnetic field is looked at: calibration, zero
// bias, the orientation filters, and from those each channel's attitude relative to the transmitter.
#pragma once

#include <cstdint>
#include <optional>

#include "magsensor/field/channel_model.h"
#include "magsensor/imu/imu_block.h"
#include "magsensor/orientation/channel_rates.h"
#include "magsensor/orientation/filter_bank.h"
#include "magsensor/orientation/gyro_zero_bias.h"
#include "magsensor/orientation/status_log.h"

namespace velmora_magsensor {

class ImuStage {
 public:
  /// A channel takes part only if its calibration gives the IMU's mounting.
  void add_channel(int channel, const ChannelModelParams& model);

  /// One sample. An IMU that is absent or reads nonsense is skipped.
  void processImuSample(const PerImu<ImuBlock>& blocks, StatusLog& log, uint32_t frame);

  /// Of the latest sample.
  const vx::PerChannel<ImuAttitude>& attitudes() const { return attitudes_; }
  ChannelRates rates(int channel) const { return {imus_[channel].rate, imus_[kTxImu].rate}; }

  /// What is left in a rate after the calibration's own bias. `imu` is a channel or `kTxImu`.
  const std::optional<Eigen::Vector3d>& zero_bias_dps(int imu) const { return imus_[imu].zero_bias.bias_dps(); }

  /// Whoever turns a channel's heading calls `refresh_attitude` afterwards.
  OrientationFilterBank& bank() { return bank_; }
  const OrientationFilterBank& bank() const { return bank_; }
  void refresh_attitude(int channel) { attitudes_[channel] = bank_.relativeAttitude(channel); }

 private:
  struct Calibration {
    Eigen::Vector3d acc_scale = Eigen::Vector3d::Ones();
    Eigen::Vector3d acc_bias_g = Eigen::Vector3d::Zero();
    Eigen::Vector3d gyro_bias_dps = Eigen::Vector3d::Zero();

    /// Empty when the result is not usable.
    std::optional<ImuSample> apply(const ImuBlock& block) const;
  };

  struct Imu {
    Calibration calibration;  ///< The transmitter's is neutral.
    GyroZeroBias zero_bias;
    AngularRate rate;
  };

  std::optional<ImuSample> condition(int imu, const ImuBlock& block, StatusLog& log, uint32_t frame);

  PerImu<Imu> imus_;
  vx::PerChannel<bool> has_imu_{};
  vx::PerChannel<ImuAttitude> attitudes_;
  OrientationFilterBank bank_;
};

}  // namespace velmora_magsensor
