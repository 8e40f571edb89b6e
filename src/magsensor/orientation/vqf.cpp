#include "magsensor/orientation/vqf.h"

#include <Eigen/LU>
#include <limits>

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kRestFilterTauS = 0.5;

// How well the bias is known at the start, and what each kind of measurement lets it converge to.
constexpr double kBiasSigmaInitDps = 0.5;
constexpr double kBiasSigmaMotionDps = 0.1;
constexpr double kBiasSigmaRestDps = 0.03;
constexpr double kBiasForgettingTimeS = 100.0;
/// Gravity says nothing about the bias around the vertical, which is therefore only pulled gently towards zero.
constexpr double kBiasVerticalForgettingFactor = 0.0001;

/// Variances of the bias are in (0.01 deg/s)².
constexpr double variance_of(double sigma_dps) { return (100 * sigma_dps) * (100 * sigma_dps); }

/// Per sample: without measurements the uncertainty grows from 0 to 0.1 deg/s in the forgetting time.
double process_variance(double period_s) { return variance_of(0.1) * period_s / kBiasForgettingTimeS; }

/// The variance of a measurement under which the filter settles at `sigma_dps`.
double measurement_variance(double sigma_dps, double period_s) {
  const double settled = variance_of(sigma_dps);
  return settled * settled / process_variance(period_s) + settled;
}

template <typename T>
T unit(const T& value) {
  return value.norm() < kEpsilon ? value : value.normalized();
}

Matrix3d inverse_or_zero(const Matrix3d& matrix) {
  return std::abs(matrix.determinant()) <= kEpsilon ? Matrix3d::Zero() : Matrix3d(matrix.inverse());
}

}  // namespace

VQF::VQF(const VqfSettings& settings, double period_s)
    : settings_(settings),
      period_s_(period_s),
      gravity_(settings.tauAcc, period_s),
      rest_rate_(kRestFilterTauS, period_s),
      rest_acceleration_(kRestFilterTauS, period_s),
      bias_covariance_(variance_of(kBiasSigmaInitDps) * Matrix3d::Identity()),
      horizontal_bias_(settings.tauAcc, period_s),
      world_from_imu_(settings.tauAcc, period_s) {}

void VQF::updateGyr(const Vector3d& rate) {
  const Vector3d& steady = rest_rate_.filter(rate);
  if ((rate - steady).norm() >= settings_.restThGyr * vx::kRadPerDeg ||
      steady.cwiseAbs().maxCoeff() > settings_.biasClip * vx::kRadPerDeg)
    end_rest();

  const Vector3d turn_rate = rate - bias_;
  if (const double speed = turn_rate.norm(); speed > kEpsilon)
    gyr_quat_ = unit(gyr_quat_ * Quaterniond(Eigen::AngleAxisd(speed * period_s_, turn_rate / speed)));
}

void VQF::updateAcc(const Vector3d& acceleration) {
  if (acceleration == Vector3d::Zero()) return;

  if ((acceleration - rest_acceleration_.filter(acceleration)).norm() >= settings_.restThAcc) {
    end_rest();
  } else {
    rest_time_s_ += period_s_;
    if (rest_time_s_ >= settings_.restMinT) at_rest_ = true;
  }

  const Vector3d up = unit<Vector3d>(acc_quat_ * gravity_.filter(gyr_quat_ * acceleration));
  level(up);
  estimate_bias(up);
}

bool VQF::rotateHeading(const Quaterniond& turn) {
  const Quaterniond turned = vx::normalized_or_identity(turn) * quat6D();
  if (!turned.coeffs().allFinite()) return false;
  gyr_quat_ = unit(acc_quat_.conjugate() * unit(turned));
  return true;
}

void VQF::end_rest() {
  rest_time_s_ = 0.0;
  at_rest_ = false;
}

/// Turns the world by the shortest way that brings `up` onto z.
void VQF::level(const Vector3d& up) {
  constexpr double kUpsideDownBelow = 1e-6;
  const double w = std::sqrt((up.z() + 1) / 2);
  const Quaterniond correction =
      w > kUpsideDownBelow ? Quaterniond(w, up.y() / (2 * w), -up.x() / (2 * w), 0) : Quaterniond(0, 1, 0, 0);
  acc_quat_ = unit(correction * acc_quat_);
}

void VQF::estimate_bias(const Vector3d& up) {
  // The levelling lags by the accelerometer's low-pass, so what it is compared with goes through the same filter.
  const Matrix3d rotation = vx::quat_to_rotation(quat6D());
  const Vector2d& removed = horizontal_bias_.filter((rotation * bias_).head<2>());
  const Matrix3d& lagged_rotation = world_from_imu_.filter(rotation);

  for (int axis = 0; axis < 3; ++axis) {
    if (bias_covariance_(axis, axis) < variance_of(kBiasSigmaInitDps))
      bias_covariance_(axis, axis) += process_variance(period_s_);
  }

  if (at_rest_ && settings_.restBiasEstEnabled) {
    correct_bias(rest_rate_.output() - bias_, Matrix3d::Identity(),
                 Vector3d::Constant(measurement_variance(kBiasSigmaRestDps, period_s_)));
  } else if (settings_.motionBiasEstEnabled) {
    const Vector3d world_bias(removed.x() - up.y() / period_s_, removed.y() + up.x() / period_s_, 0);
    const double variance = measurement_variance(kBiasSigmaMotionDps, period_s_);
    correct_bias(world_bias - lagged_rotation * bias_, lagged_rotation,
                 {variance, variance, variance / kBiasVerticalForgettingFactor});
  }
}

void VQF::correct_bias(const Vector3d& innovation, const Matrix3d& h, const Vector3d& variance) {
  Matrix3d& p = bias_covariance_;
  const Matrix3d gain = p * h.transpose() * inverse_or_zero(Matrix3d(variance.asDiagonal()) + h * p * h.transpose());
  bias_ = clipped(bias_ + gain * clipped(innovation));
  p -= Matrix3d(gain * h * p);
}

Vector3d VQF::clipped(const Vector3d& rate) const {
  const double limit = settings_.biasClip * vx::kRadPerDeg;
  return rate.cwiseMax(-limit).cwiseMin(limit);
}

}  // namespace velmora_magsensor
