/*
 * Turns accelerometer directions into tilt measurements for the attitude filter, and keeps the
 * gravity direction they are compared with. That direction either turns with the transmitter's
 * gyroscope or is copied from the learnt reference. One of the two follow methods has to run
 * before `against_direction` or `up_in_coil`, or these use the direction of an earlier sample.
 */
#include "magsensor/field/gravity_alignment.h"

#include <algorithm>
#include <cmath>

#include "geometry/rotation.h"
#include "geometry/so3.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

constexpr double kMinDirectionNorm = 1e-9;

// A vector too short to normalise comes back as it is, so the result need not have unit length.
Vector3d unit_if_possible(const Vector3d& v) { return v.norm() > kMinDirectionNorm ? v.normalized() : v; }

}  // namespace

std::optional<Vector3d> measured_up(const Matrix3d& body_from_imu, const Vector3d& acc_g) {
  constexpr double kMinAccG = 1e-6;
  if (acc_g.norm() > kMinAccG) return body_from_imu * acc_g.normalized();
  return std::nullopt;
}

// With a sample period of 0.01 s and a `grav_tau_s` of 5, the learning rate is 0.002. The lower
// limit of 0.001 s keeps a time constant of zero from dividing by zero.
GravityAlignment::GravityAlignment(const ChannelEstimatorConfig& config)
    : learning_rate_(config.sample_period_s() / std::max(0.001, config.grav_tau_s)),
      direction_variance_(variance_of_deg(config.grav_sigma_deg)),
      transmitter_variance_(variance_of_deg(config.tx_grav_sigma_deg)),
      g_hat_(config.g_dir_tx.norm() > kMinDirectionNorm ? config.g_dir_tx.normalized() : Vector3d(0, 0, 1)) {}

void GravityAlignment::follow_transmitter(const Vector3d& tx_rate_rps, const std::optional<Vector3d>& tx_up,
                                          double dt) {
  // A direction fixed in space turns the opposite way in the axes of a turning body, hence the
  // minus.
  Vector3d direction = vx::so3_exp(-dt * tx_rate_rps) * gravity_dir_;
  if (tx_up) direction += dt * (*tx_up - direction);  // A time constant of one second.
  gravity_dir_ = unit_if_possible(direction);
}

void GravityAlignment::learn_reference(const Vector3d& coil_up_in_tx) {
  gravity_ref_ = unit_if_possible(gravity_ref_ + learning_rate_ * (coil_up_in_tx - gravity_ref_));
}

void GravityAlignment::learn_tilt_offset(const Vector3d& coil_up_in_tx, const Vector3d& tx_up) {
  constexpr double kMaxOffset = 0.08715574274765817;  // sin 5°
  tilt_offset_ += learning_rate_ * (tx_up - coil_up_in_tx - tilt_offset_);
  // Shortens the offset but keeps its direction: a length of 0.1 becomes 0.0872. This also keeps
  // `tilt_offset_deg` within the range of asin.
  if (tilt_offset_.norm() > kMaxOffset) tilt_offset_ *= kMaxOffset / tilt_offset_.norm();
}

AttitudeMeasurement GravityAlignment::against_direction(const Matrix3d& tx_from_coil, const Vector3d& coil_up) const {
  // Turning the coil by a small δ about its own axes changes `expected` by expected × δ, which is
  // the Jacobian below.
  const Vector3d expected = tx_from_coil.transpose() * gravity_dir_;
  return {coil_up - expected, AttitudeFilter::kRotation, vx::so3_hat(expected),
          direction_variance_ * Matrix3d::Identity()};
}

AttitudeMeasurement GravityAlignment::against_transmitter(const Matrix3d& tx_from_coil, const Vector3d& coil_up,
                                                          const Vector3d& tx_up) const {
  // This residual is in transmitter axes, so the Jacobian carries the coil's turn over with
  // `tx_from_coil`.
  return {tx_up - tx_from_coil * coil_up - tilt_offset_, AttitudeFilter::kRotation,
          -tx_from_coil * vx::so3_hat(coil_up), transmitter_variance_ * Matrix3d::Identity()};
}

Vector3d GravityAlignment::up_in_coil(const Matrix3d& tx_from_coil) const {
  return unit_if_possible(tx_from_coil.transpose() * gravity_dir_);
}

double GravityAlignment::reference_angle_deg() const {
  // Rounding can push the product of two unit vectors just past 1, where acos gives NaN.
  return std::acos(std::clamp(gravity_ref_.dot(g_hat_), -1.0, 1.0)) * vx::kDegPerRad;
}

double GravityAlignment::tilt_offset_deg() const { return std::asin(tilt_offset_.norm()) * vx::kDegPerRad; }

}  // namespace velmora_magsensor
