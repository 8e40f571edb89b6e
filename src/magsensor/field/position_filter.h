// A constant-velocity Kalman filter that smooths a coil's solved position and rides out single wild solutions.
//
// Positions are in millimetres. The three axes have the same noise and are always measured together, so they share
// one 2×2 covariance of position and velocity.
#pragma once

#include <Eigen/Core>

namespace velmora_magsensor {

class PositionFilter {
 public:
  PositionFilter() = default;
  explicit PositionFilter(double rate_hz) : dt_(1 / rate_hz) {}

  /// Forgets the track and keeps the rate.
  void reset();

  /// Advances by one sample. A position far from the track is ignored unless several such follow one another.
  void update(const Eigen::Vector3d& measured_mm);

  bool initialised() const { return initialised_; }
  const Eigen::Vector3d& position_mm() const { return position_mm_; }

 private:
  static constexpr double kStartVariance = 100;

  bool admit(const Eigen::Vector3d& measured_mm);
  void predict();
  void correct(const Eigen::Vector3d& measured_mm);

  double dt_ = 0;
  bool initialised_ = false;
  int jump_count_ = 0;
  Eigen::Vector3d position_mm_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d velocity_mm_s_ = Eigen::Vector3d::Zero();
  Eigen::Matrix2d covariance_ = kStartVariance * Eigen::Matrix2d::Identity();
};

}  // namespace velmora_magsensor
