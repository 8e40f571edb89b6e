/*
 * Each update judges the measurement against the current track, advances the state by one sample,
 * then blends the measurement in if it was admitted. A rejected measurement still advances the
 * state, so the track coasts on its velocity.
 */
#include "magsensor/field/position_filter.h"

namespace velmora_magsensor {

void PositionFilter::reset() {
  // Assigning a fresh object zeroes `dt_`, and without a time step the velocity would never be
  // learned.
  const double dt = dt_;
  *this = {};
  dt_ = dt;
}

void PositionFilter::update(const Eigen::Vector3d& measured_mm) {
  const bool admitted = admit(measured_mm);
  predict();
  if (admitted) correct(measured_mm);
}

bool PositionFilter::admit(const Eigen::Vector3d& measured_mm) {
  constexpr double kMaxJumpMm = 100;
  constexpr int kMaxIgnoredJumps = 3;
  const bool on_track = initialised_ && (measured_mm - position_mm_).norm() <= kMaxJumpMm;
  if (!on_track) {
    // Three far positions in a row are ignored and the fourth restarts the track where it lies. A
    // near one in between clears the count.
    if (initialised_ && ++jump_count_ <= kMaxIgnoredJumps) return false;
    initialised_ = true;
    position_mm_ = measured_mm;
    covariance_(0, 0) = kStartVariance;
  }
  jump_count_ = 0;
  return true;
}

void PositionFilter::predict() {
  constexpr double kProcessVariance = 8;
  const Eigen::Matrix2d transition{{1, dt_}, {0, 1}};
  position_mm_ += dt_ * velocity_mm_s_;
  covariance_ = transition * covariance_ * transition.transpose() + kProcessVariance * Eigen::Matrix2d::Identity();
}

void PositionFilter::correct(const Eigen::Vector3d& measured_mm) {
  constexpr double kMeasurementVariance = 5;
  const Eigen::Vector3d innovation = measured_mm - position_mm_;
  // A copy, because the last step changes the covariance that this row is read from.
  const Eigen::RowVector2d position_covariance = covariance_.row(0);
  // On a new filter's first sample the position variance is about 100 + 8 = 108, so the position
  // gain is about 108/113 ≈ 0.96.
  const Eigen::Vector2d gain = covariance_.col(0) / (covariance_(0, 0) + kMeasurementVariance);
  position_mm_ += gain[0] * innovation;
  velocity_mm_s_ += gain[1] * innovation;
  covariance_ -= gain * position_covariance;
}

}  // namespace velmora_magsensor
