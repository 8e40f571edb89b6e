// The magnetic field of one of the transmitter's three coils: a dipole with its own fall-off exponent, and optional
// quadrupole and octupole terms.
//
// Points are in metres, relative to that coil, in the transmitter's axes. Within a micrometre of it the field is zero.
#pragma once

#include <Eigen/Core>
#include <optional>

namespace velmora_magsensor {

/// The exponent itself when it is a whole number from 2 to 6, else 0.
int exponent_code(double n);

/// r⁻ⁿ, by multiplication when `code` = `exponent_code(n)` allows. 0 for r ≤ 0.
double radial_falloff(int code, double r, double n);

struct TxAxis {
  using Octupole = Eigen::Matrix<double, 7, 1>;

  Eigen::Vector3d offset = Eigen::Vector3d::Zero();  ///< Where the coil is in the transmitter frame.
  Eigen::Vector3d moment = Eigen::Vector3d::Zero();
  double exponent = 3;
  int exp_code = 3;
  std::optional<Eigen::Matrix3d> quadrupole;  ///< Symmetric.
  std::optional<Octupole> octupole;           ///< The weights of the seven cubic harmonics.
};

Eigen::Vector3d tx_axis_field(const TxAxis& axis, const Eigen::Vector3d& point);

struct FieldGradient {
  Eigen::Vector3d field = Eigen::Vector3d::Zero();
  Eigen::Vector3d gradient = Eigen::Vector3d::Zero();  ///< Of direction·field, with respect to the point.
};

FieldGradient tx_axis_field_gradient(const TxAxis& axis, const Eigen::Vector3d& point,
                                     const Eigen::Vector3d& direction);

}  // namespace velmora_magsensor
