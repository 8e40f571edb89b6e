// Whether an IMU is at rest, judged on the magnitudes of its last ten readings.
//
// Accelerations are in m/s² and rates in rad/s, all in single precision.
#pragma once

#include <array>

namespace velmora_magsensor {

/// The last ten values, with running sums for their variance.
class StillWindow {
 public:
  void push(float value);

  bool full() const { return count_ == kCapacity; }

  /// Of a full window; never negative.
  float variance() const;

 private:
  static constexpr int kCapacity = 10;

  std::array<float, kCapacity> samples_{};
  int head_ = -1;  ///< The newest sample.
  int count_ = 0;
  float sum_ = 0;
  float sum_of_squares_ = 0;
  int pushes_since_resum_ = 0;
};

/// The largest values that still count as rest.
struct StillThresholds {
  float gyroMax;
  float gyroVarMax;
  float accDevMax;  ///< Of the acceleration's magnitude from gravity.
  float accVarMax;
};

/// At rest on a table: good enough to measure a gyroscope's zero bias.
inline constexpr StillThresholds kZeroBiasStillThresholds{0.04F, 0.0004F, 0.981F, 0.004F};

/// As still as a wearer holds a hand.
inline constexpr StillThresholds kEstimatorStillThresholds{0.1F, 0.01F, 1.962F, 0.5F};

/// Adds a reading to the windows and tells whether the IMU is still, which it never is before they are full.
bool still_detect(StillWindow& acc_window, StillWindow& rate_window, const StillThresholds& thresholds, float acc_mps2,
                  float rate_rps);

/// The largest ratio of a tested quantity to its threshold, for the reading that `still_detect` took last.
float stillness_score(const StillWindow& acc_window, const StillWindow& rate_window, const StillThresholds& thresholds,
                      float acc_mps2, float rate_rps);

}  // namespace velmora_magsensor
