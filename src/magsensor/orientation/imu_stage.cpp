/*
 * Turns raw IMU blocks into calibrated samples, feeds them to the orientation filters and keeps
 * each channel's attitude relative to the transmitter. The transmitter and the channels take the
 * same conditioning path, which also drives their zero-bias measurement and rate tracking.
 * Channels must be added first, since one without a known mounting is passed over.
 */
#include "magsensor/orientation/imu_stage.h"

namespace velmora_magsensor {
namespace {

std::string zero_bias_line(int imu, const Eigen::Vector3d& bias_dps) {
  return fmt::format("自动零偏({}) | gyro_bias_dps=[{:.4f},{:.4f},{:.4f}] | 窗={}（仅一次）",
                     imu == kTxImu ? "TX" : fmt::format("RX{}", imu), bias_dps.x(), bias_dps.y(), bias_dps.z(),
                     GyroZeroBias::kWindow);
}

}  // namespace

void ImuStage::add_channel(int channel, const ChannelModelParams& model) {
  constexpr double kMinScale = 1e-12;
  has_imu_[channel] = model.has_imu_R_ic;
  // `apply` divides by the scale, so an axis whose scale has a magnitude of at most 1e-12 gets 1
  // instead. One non-finite gyro component discards the whole bias vector.
  imus_[channel].calibration = {
      .acc_scale = (model.imu_acc_scale.array().abs() <= kMinScale).select(1.0, model.imu_acc_scale),
      .acc_bias_g = model.imu_acc_bias,
      .gyro_bias_dps = model.imu_gyro_bias.allFinite() ? model.imu_gyro_bias : Eigen::Vector3d::Zero()};
  bank_.set_alignment(channel, {model.imu_R_ic, model.Ric_tx, model.R_att_rigid, model.has_imu_R_ic});
}

void ImuStage::processImuSample(const PerImu<ImuBlock>& blocks, StatusLog& log, uint32_t frame) {
  // The transmitter is updated before the channels, so the relative attitudes read below come
  // after its part of this sample.
  if (const std::optional<ImuSample> tx = condition(kTxImu, blocks[kTxImu], log, frame))
    bank_.update_transmitter(tx->gyro_dps, tx->acc_g);

  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    if (!has_imu_[channel]) continue;
    const std::optional<ImuSample> rx = condition(channel, blocks[channel], log, frame);
    const bool updated = rx && bank_.update_channel(channel, rx->gyro_dps, rx->acc_g);
    // Without an update the attitude goes back to its invalid default, so a stale one is not
    // passed on.
    attitudes_[channel] = updated ? bank_.relativeAttitude(channel) : ImuAttitude{};
  }
}

std::optional<ImuSample> ImuStage::Calibration::apply(const ImuBlock& block) const {
  constexpr double kMinAccelerationG = 1e-6;
  // An absent IMU reads zero, which the accelerometer's bias would turn into a small but plausible sample.
  if (!block.valid) return std::nullopt;
  const ImuSample sample = {(block.acc_g - acc_bias_g).cwiseQuotient(acc_scale), block.gyro_dps - gyro_bias_dps};
  if (!sample.acc_g.allFinite() || !sample.gyro_dps.allFinite() || sample.acc_g.norm() <= kMinAccelerationG)
    return std::nullopt;
  return sample;
}

/// The reading calibrated and without its zero bias, which it may help to measure on the way.
std::optional<ImuSample> ImuStage::condition(int imu, const ImuBlock& block, StatusLog& log, uint32_t frame) {
  Imu& state = imus_[imu];
  std::optional<ImuSample> sample = state.calibration.apply(block);
  if (!sample) {
    state.rate.update_unknown();
    return std::nullopt;
  }
  // The measurement sees the sample before the subtraction below. The sample that completes it is
  // already corrected by the result, and the rate gets the corrected value.
  if (state.zero_bias.update(*sample)) log.logDiag(zero_bias_line(imu, *zero_bias_dps(imu)), frame);
  if (zero_bias_dps(imu)) sample->gyro_dps -= *zero_bias_dps(imu);
  state.rate.update(sample->gyro_dps);
  return sample;
}

}  // namespace velmora_magsensor
