// A hand that moves inside a glove: one sample at each step, and the truth behind it.
//
//   Wearer wearer(Hand::kRight);
//   wearer.perform(turning(flexing_fingers()));
//   const Sample sample = wearer.step();
//   runtime.processBytes(sample_frame(sample), frames);
//   const Truth truth = wearer.truth(sample.sequence);
//
// Time passes only in `step`, and equal set-ups give equal samples. The IMUs read gravity and their own turning; the
// hand's acceleration is left out.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "sim/field.h"
#include "sim/motions.h"
#include "sim/sample.h"

namespace vx_sim {

/// What the parameter files cannot know. Default-constructed, none.
struct SensorErrors {
  double coupling_noise = 0.0;  ///< Standard deviations.
  double acc_noise_g = 0.0;
  double gyro_noise_dps = 0.0;
  Eigen::Matrix<double, 3, vx::kChannelCount> gyro_bias_dps = decltype(gyro_bias_dps)::Zero();  ///< Column: channel.
  Eigen::Vector3d tx_gyro_bias_dps = Eigen::Vector3d::Zero();
};

SensorErrors typical_errors();

struct WearerSetup {
  HandGeometry hand = default_hand(vx::Hand::kRight);
  GloveParams params = default_params();
  SensorErrors errors = typical_errors();
  Motion motion = hold(relaxed());
  uint32_t seed = 1;
};

class Wearer {
 public:
  /// Over two minutes.
  static constexpr uint32_t kRememberedSamples = 1 << 14;

  explicit Wearer(WearerSetup setup);
  explicit Wearer(vx::Hand side) : Wearer(WearerSetup{.hand = default_hand(side)}) {}

  const HandGeometry& hand() const { return setup_.hand; }
  const GloveParams& params() const { return setup_.params; }

  /// May be changed at any time, for example to make a gyroscope drift.
  SensorErrors& errors() { return setup_.errors; }

  /// Starts the motion, easing into it from wherever the hand is.
  void perform(Motion motion, double transition_s = 0.5);

  void disturb(int channel, double distortion = kTypicalDistortion);
  /// The channel's coils read only noise; its IMU goes on.
  void lose_signal(int channel);
  /// Ends both.
  void restore(int channel);

  Sample step();

  /// The sequence of the next sample.
  uint32_t sample_count() const { return sample_count_; }

  /// Throws `std::out_of_range` for a sample that is yet to come or no longer remembered.
  Truth truth(uint32_t sequence) const;

 private:
  struct Signal {
    double distortion = 0.0;
    bool lost = false;
  };

  Posture next_posture() const;
  ReceiverReading read_receiver(int channel, const Truth& before, const Truth& now);
  ImuReading with_noise(ImuReading reading);
  double noise(double deviation);

  WearerSetup setup_;
  vx::PerChannel<Signal> signals_{};
  std::mt19937 random_;
  std::normal_distribution<double> normal_;

  uint32_t sample_count_ = 0;
  uint32_t motion_start_ = 0;
  Posture transition_from_;
  double transition_s_ = 0.0;
  Truth latest_;
  std::vector<Posture> history_;  ///< A ring, by sequence.
};

}  // namespace vx_sim
