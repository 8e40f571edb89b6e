/*
 * Judges rest from two ring buffers, one of acceleration magnitudes and one of rates, each with
 * running sums that make a push cheap. `still_detect` pushes a reading and then tests it;
 * `stillness_score` only reads the windows, so it has to come second to describe the same reading.
 */
#include "magsensor/imu/stillness.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmora_magsensor {
namespace {

float deviation_from_gravity(float acc_mps2) {
  constexpr float kGravityMps2 = 9.81F;
  return std::abs(acc_mps2 - kGravityMps2);
}

}  // namespace

void StillWindow::push(float value) {
  head_ = (head_ + 1) % kCapacity;
  // In a full window the slot at the new head holds the oldest value, which must leave the sums
  // before it is overwritten.
  if (full()) {
    sum_ -= samples_[head_];
    sum_of_squares_ -= samples_[head_] * samples_[head_];
  } else {
    ++count_;
  }
  samples_[head_] = value;
  sum_ += value;
  sum_of_squares_ += value * value;

  // Running sums drift in single precision.
  constexpr int kResumInterval = 1000;
  if (++pushes_since_resum_ < kResumInterval) return;
  sum_ = std::accumulate(samples_.begin(), samples_.end(), 0.0F);
  sum_of_squares_ = std::inner_product(samples_.begin(), samples_.end(), samples_.begin(), 0.0F);
  pushes_since_resum_ = 0;
}

float StillWindow::variance() const {
  const float mean = sum_ / kCapacity;
  // Mean of squares minus square of the mean: five values of 0 and five of 0.2 give 0.02 − 0.01 =
  // 0.01. Rounding can push a nearly constant window just below zero, hence the clamp.
  return std::max(0.0F, sum_of_squares_ / kCapacity - mean * mean);
}

bool still_detect(StillWindow& acc_window, StillWindow& rate_window, const StillThresholds& thresholds, float acc_mps2,
                  float rate_rps) {
  // Both pushes come before the tests, whose short circuit would otherwise let the two windows get
  // out of step.
  acc_window.push(acc_mps2);
  rate_window.push(rate_rps);
  return acc_window.full() && rate_window.full() && rate_rps <= thresholds.gyroMax &&
         deviation_from_gravity(acc_mps2) <= thresholds.accDevMax && rate_window.variance() <= thresholds.gyroVarMax &&
         acc_window.variance() <= thresholds.accVarMax;
}

float stillness_score(const StillWindow& acc_window, const StillWindow& rate_window, const StillThresholds& thresholds,
                      float acc_mps2, float rate_rps) {
  // A score above 1 means not still: a rate of 0.05 against a limit of 0.04 gives 1.25. Until both
  // windows are full the variances are left out, so a low score alone does not mean that
  // `still_detect` returned true.
  const float score = std::max(rate_rps / thresholds.gyroMax, deviation_from_gravity(acc_mps2) / thresholds.accDevMax);
  if (!acc_window.full() || !rate_window.full()) return score;
  return std::max(
      {score, acc_window.variance() / thresholds.accVarMax, rate_window.variance() / thresholds.gyroVarMax});
}

}  // namespace velmora_magsensor
