#include "sim/field.h"

#include <cmath>

#include "geometry/rotation.h"

namespace vx_sim {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

/// The scalar potential of a coil's quadrupole and octupole.
double multipole_potential(const TransmitterParams& transmitter, int coil, const Vector3d& p) {
  const double x = p.x(), y = p.y(), z = p.z(), xx = x * x, yy = y * y, zz = z * z;
  const auto& q = transmitter.quadrupoles[coil];
  const auto& o = transmitter.octupoles[coil];
  const double quadratic = q[0] * (xx - zz) + q[1] * (yy - zz) + 2 * (q[2] * x * y + q[3] * x * z + q[4] * y * z);
  const double cubic = o[0] * z * (2 * zz - 3 * xx - 3 * yy) + (o[1] * x + o[2] * y) * (4 * zz - xx - yy) +
                       o[3] * z * (xx - yy) + o[4] * x * y * z + o[5] * x * (xx - 3 * yy) + o[6] * y * (3 * xx - yy);
  const double r2 = p.squaredNorm();
  return (quadratic / 2 + transmitter.moments.col(coil).norm() * cubic / r2) / (r2 * r2 * std::sqrt(r2));
}

/// At `p` metres from the coil. The multipoles are differentiated numerically, to stay apart from the library's
/// algebra.
Vector3d field(const TransmitterParams& transmitter, int coil, const Vector3d& p) {
  constexpr double kStepM = 1e-6;
  const Vector3d moment = transmitter.moments.col(coil);
  const Vector3d radial = p.normalized() * p.normalized().dot(moment);
  Vector3d result = (3 * radial - moment) / std::pow(p.norm(), transmitter.falloff[coil]);
  for (int axis = 0; axis < 3; ++axis) {
    const Vector3d step = kStepM * Vector3d::Unit(axis);
    result[axis] -=
        (multipole_potential(transmitter, coil, p + step) - multipole_potential(transmitter, coil, p - step)) /
        (2 * kStepM);
  }
  return result;
}

/// Arbitrary but fixed numbers within ±`size`, different for each `salt`.
template <typename Matrix>
Matrix scatter(double size, double salt) {
  Matrix values;
  for (int i = 0; i < values.size(); ++i) values(i) = size * std::sin(salt * 12.9898 + (i + 1) * (i + salt) * 2.3999);
  return values;
}

Matrix3d askew(double angle_deg, double salt) {
  return Eigen::AngleAxisd(angle_deg * vx::kRadPerDeg, scatter<Vector3d>(1.0, salt).normalized()).toRotationMatrix();
}

/// Coil 0 is the origin.
Matrix3d scattered_centres_m(double size_m, double salt) {
  Matrix3d centres = scatter<Matrix3d>(size_m, salt);
  centres.col(0).setZero();
  return centres;
}

TransmitterParams default_transmitter() {
  TransmitterParams transmitter;
  transmitter.moments = Matrix3d(Vector3d(0.051, 0.047, 0.049).asDiagonal()) + scatter<Matrix3d>(0.0015, 1);
  transmitter.falloff = {3.01, 2.99, 3.02};
  transmitter.coil_centres_m = scattered_centres_m(0.0003, 2);
  transmitter.tx_from_coils_mm = {askew(2.0, 3), {0.6, -0.4, 0.5}};
  // The IMU is soldered nearly square to the housing, whichever way the coils were glued in.
  transmitter.coils_from_imu = transmitter.tx_from_coils_mm.rotation.transpose() * askew(0.5, 4);
  return transmitter;
}

ReceiverParams default_receiver(int channel) {
  const double salt = 10.0 * (channel + 1);
  ReceiverParams receiver;
  receiver.gain += scatter<Matrix3d>(0.025, salt) + Matrix3d(scatter<Vector3d>(0.04, salt + 1).asDiagonal());
  receiver.coil_centres_m = scattered_centres_m(0.0002, salt + 2);
  receiver.moment_scale += scatter<Vector3d>(0.02, salt + 3);
  receiver.bias = scatter<Vector3d>(0.3, salt + 4);
  receiver.crosstalk = scatter<Matrix3d>(0.2, salt + 5);
  receiver.mixing = askew(1.5, salt + 6);
  receiver.imu_from_coil *= askew(2.0 + 0.3 * channel, salt + 7);
  receiver.acc_scale += scatter<Vector3d>(0.008, salt + 8);
  receiver.acc_bias_g = scatter<Vector3d>(0.008, salt + 9);
  receiver.gyro_bias_dps = scatter<Vector3d>(0.15, salt + 9.5);
  return receiver;
}

}  // namespace

GloveParams default_params() {
  GloveParams params;
  params.transmitter = default_transmitter();
  for (int channel = 0; channel < vx::kChannelCount; ++channel) params.receivers[channel] = default_receiver(channel);
  return params;
}

Coupling coupling(const TransmitterParams& transmitter, const ReceiverParams& receiver,
                  const vx::RigidTransform& tx_from_coil_mm, double distortion) {
  vx::RigidTransform pose = transmitter.tx_from_coils_mm.inverse() * tx_from_coil_mm;
  pose.translation /= vx::kMmPerM;

  // No coil of a hand lies on the x axis, so this direction never jumps.
  const Vector3d across = pose.translation.cross(Vector3d::UnitX()).normalized();
  const Matrix3d stretch = Matrix3d::Identity() + distortion * across * across.transpose();

  TransmitterParams source = transmitter;
  source.moments = transmitter.moments * receiver.moment_scale.asDiagonal();

  Coupling induced;
  for (int j = 0; j < 3; ++j) {
    const Vector3d centre = pose * Vector3d(receiver.coil_centres_m.col(j));
    const Vector3d sense = pose.rotation * receiver.gain.row(j).transpose();
    for (int k = 0; k < 3; ++k) {
      induced(j, k) = sense.dot(stretch * field(source, k, centre - source.coil_centres_m.col(k)));
    }
  }
  return receiver.mixing * ((induced + receiver.crosstalk).colwise() + receiver.bias);
}

}  // namespace vx_sim
