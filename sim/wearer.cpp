/*
 * Plays a motion one sample period at a time. Each step turns the next posture into a truth, reads
 * the couplings from it, and gets the IMUs' rates from the turn since the truth before. Only
 * postures are remembered, from which a past truth is worked out anew. All noise comes from one
 * seeded generator, so a change in the order or number of draws changes the samples.
 */
#include "sim/wearer.h"

#include <fmt/core.h>

#include <stdexcept>
#include <utility>

#include "geometry/rotation.h"

namespace vx_sim {
namespace {

/// The rate is the one that, held for a sample period, makes the turn from `before` to `now`.
ImuReading exact_reading(const Eigen::Matrix3d& world_from_imu_before, const Eigen::Matrix3d& world_from_imu_now) {
  // With the inverse of the earlier orientation on the left, the turn is in the IMU's own axes. A
  // turn of 0.01 rad in one period reads 0.01 * 57.3 * 120, about 69 degrees per second.
  const Eigen::AngleAxisd turn(world_from_imu_before.transpose() * world_from_imu_now);
  return {.acc_g = world_from_imu_now.transpose() * Eigen::Vector3d::UnitZ(),
          .gyro_dps = turn.axis() * turn.angle() * vx::kDegPerRad / kSamplePeriodS};
}

}  // namespace

SensorErrors typical_errors() {
  SensorErrors errors{.coupling_noise = 0.03, .acc_noise_g = 0.002, .gyro_noise_dps = 0.08};
  // The values fill the matrix by rows, one axis after another: channel 0 gets 0.21, -0.14 and
  // 0.09.
  errors.gyro_bias_dps << 0.21, -0.12, 0.08, -0.25, 0.17, 0.05,  //
      -0.14, 0.23, -0.19, 0.06, 0.11, -0.22,                     //
      0.09, 0.16, 0.24, -0.13, -0.20, 0.15;
  errors.tx_gyro_bias_dps = {-0.11, 0.18, -0.07};
  return errors;
}

Wearer::Wearer(WearerSetup setup)
    : setup_(std::move(setup)), random_(setup_.seed), latest_(truth_of(setup_.hand, setup_.motion(0.0))) {}

void Wearer::perform(Motion motion, double transition_s) {
  setup_.motion = std::move(motion);
  motion_start_ = sample_count_;
  // The last posture stepped to, which may itself be halfway through a transition.
  transition_from_ = latest_.posture;
  transition_s_ = transition_s;
}

void Wearer::disturb(int channel, double distortion) { signals_.at(channel).distortion = distortion; }

void Wearer::lose_signal(int channel) { signals_.at(channel).lost = true; }

void Wearer::restore(int channel) { signals_.at(channel) = {}; }

Sample Wearer::step() {
  const Truth now = truth_of(setup_.hand, next_posture());

  Sample sample;
  sample.sequence = sample_count_;
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    sample.receivers[channel] = read_receiver(channel, latest_, now);
  }
  const TransmitterParams& transmitter = setup_.params.transmitter;
  const Eigen::Matrix3d tx_from_imu = transmitter.tx_from_coils_mm.rotation * transmitter.coils_from_imu;
  sample.tx_imu = with_noise(exact_reading(latest_.world_from_tx * tx_from_imu, now.world_from_tx * tx_from_imu));
  sample.tx_imu.gyro_dps += setup_.errors.tx_gyro_bias_dps;

  // Filled as the samples come, so that a short-lived wearer costs little.
  if (history_.size() < kRememberedSamples) {
    history_.push_back(now.posture);
  } else {
    // Sample 16384 takes the place of sample 0.
    history_[sample_count_ % kRememberedSamples] = now.posture;
  }
  ++sample_count_;
  // Not before the readings are made, since they measure their turn from the former truth.
  latest_ = now;
  return sample;
}

Truth Wearer::truth(uint32_t sequence) const {
  // After 16385 samples, sequence 1 is still held and 0 is gone. The first test keeps the
  // subtraction from wrapping.
  if (sequence >= sample_count_ || sample_count_ - sequence > kRememberedSamples) {
    throw std::out_of_range(fmt::format("no truth for sample {} after {} samples", sequence, sample_count_));
  }
  return truth_of(setup_.hand, history_[sequence % kRememberedSamples]);
}

Posture Wearer::next_posture() const {
  const double time_s = (sample_count_ - motion_start_) * kSamplePeriodS;
  return blend(transition_from_, setup_.motion(time_s), ease(time_s, transition_s_));
}

ReceiverReading Wearer::read_receiver(int channel, const Truth& before, const Truth& now) {
  const ReceiverParams& receiver = setup_.params.receivers[channel];
  const Signal& signal = signals_[channel];

  ReceiverReading reading;
  if (!signal.lost) {
    reading.coupling = coupling(setup_.params.transmitter, receiver, now.tx_from_coil_mm[channel], signal.distortion);
  }
  // A lost channel draws its noise too, around zero, so losing it leaves the noise of the others
  // unchanged.
  for (double& value : reading.coupling.reshaped()) value += noise(setup_.errors.coupling_noise);

  const auto world_from_imu = [&](const Truth& truth) -> Eigen::Matrix3d {
    return truth.world_from_tx * truth.tx_from_coil_mm[channel].rotation * receiver.imu_from_coil.transpose();
  };
  reading.imu = with_noise(exact_reading(world_from_imu(before), world_from_imu(now)));
  // The scale applies to the noise as well, but not to the bias.
  reading.imu.acc_g = reading.imu.acc_g.cwiseProduct(receiver.acc_scale) + receiver.acc_bias_g;
  reading.imu.gyro_dps += receiver.gyro_bias_dps + setup_.errors.gyro_bias_dps.col(channel);
  return reading;
}

ImuReading Wearer::with_noise(ImuReading reading) {
  for (double& acc : reading.acc_g) acc += noise(setup_.errors.acc_noise_g);
  for (double& rate : reading.gyro_dps) rate += noise(setup_.errors.gyro_noise_dps);
  return reading;
}

double Wearer::noise(double deviation) { return deviation * normal_(random_); }

}  // namespace vx_sim
