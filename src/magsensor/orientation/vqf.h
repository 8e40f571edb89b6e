// The orientation of one IMU from its gyroscope and accelerometer, by the VQF method (Laidig and Seel, 2023).
//
// The gyroscope is integrated into an almost inertial frame. There the accelerometer, low-passed, is gravity alone, and
// a second rotation levels that frame. The result takes IMU axes to a world with z up and an arbitrary heading. The
// gyroscope's bias is learnt by a Kalman filter: directly at rest, and from the levelling it takes during motion.
//
// Rates are in rad/s and accelerations in m/s², unless a name or a comment says otherwise.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "magsensor/orientation/low_pass.h"

namespace velmora_magsensor {

struct VqfSettings {
  double tauAcc = 3.0;     ///< Of the accelerometer's low-pass, s.
  double restThGyr = 2.0;  ///< At rest the gyroscope stays this close to its low-passed value, deg/s,
  double restThAcc = 0.5;  ///< and the accelerometer this close, m/s²,
  double restMinT = 1.5;   ///< for this long, s.
  double biasClip = 2.0;   ///< The largest bias that is believed, deg/s.
  bool motionBiasEstEnabled = true;
  bool restBiasEstEnabled = true;
};

class VQF {
 public:
  VQF(const VqfSettings& settings, double period_s);

  /// Once each per sample, in this order. An acceleration of exactly zero is ignored.
  void updateGyr(const Eigen::Vector3d& rate);
  void updateAcc(const Eigen::Vector3d& acceleration);

  /// Turns the orientation by `turn`, given in the world frame, and touches nothing else. False, with no change, when
  /// the result would not be finite.
  bool rotateHeading(const Eigen::Quaterniond& turn);

  Eigen::Quaterniond quat6D() const { return acc_quat_ * gyr_quat_; }
  const Eigen::Vector3d& bias() const { return bias_; }
  bool at_rest() const { return at_rest_; }

 private:
  void end_rest();
  void level(const Eigen::Vector3d& up);
  void estimate_bias(const Eigen::Vector3d& up);
  void correct_bias(const Eigen::Vector3d& innovation, const Eigen::Matrix3d& h, const Eigen::Vector3d& variance);
  Eigen::Vector3d clipped(const Eigen::Vector3d& rate) const;

  VqfSettings settings_;
  double period_s_;

  Eigen::Quaterniond gyr_quat_ = Eigen::Quaterniond::Identity();  ///< Almost inertial frame from IMU.
  Eigen::Quaterniond acc_quat_ = Eigen::Quaterniond::Identity();  ///< World from almost inertial frame.
  LowPass<Eigen::Vector3d> gravity_;

  LowPass<Eigen::Vector3d> rest_rate_;
  LowPass<Eigen::Vector3d> rest_acceleration_;
  double rest_time_s_ = 0.0;
  bool at_rest_ = false;

  Eigen::Vector3d bias_ = Eigen::Vector3d::Zero();
  Eigen::Matrix3d bias_covariance_;
  LowPass<Eigen::Vector2d> horizontal_bias_;
  LowPass<Eigen::Matrix3d> world_from_imu_;
};

}  // namespace velmora_magsensor
