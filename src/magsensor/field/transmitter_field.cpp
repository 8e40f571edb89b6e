#include "magsensor/field/transmitter_field.h"

#include <cmath>

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

/// The point p at which the terms are evaluated, and the direction d whose field component is differentiated.
struct Probe {
  Vector3d p;
  double r;
  double inv_r2;
  const Vector3d* d;  ///< Null when only the field is wanted.
};

// B = r⁻ⁿ·(3·(m·p)·p/r² − m)
void add_dipole(const TxAxis& axis, const Probe& at, FieldGradient& sum) {
  const Vector3d& m = axis.moment;
  const double n = axis.exponent;
  const double falloff = radial_falloff(axis.exp_code, at.r, n);
  const double mp = m.dot(at.p);
  sum.field += falloff * (3 * mp * at.inv_r2 * at.p - m);
  if (at.d == nullptr) return;

  const Vector3d& d = *at.d;
  const double dp = d.dot(at.p);
  sum.gradient +=
      falloff * at.inv_r2 * (3 * dp * m + 3 * mp * d + (n * d.dot(m) - 3 * (n + 2) * mp * dp * at.inv_r2) * at.p);
}

// B = −½·∇(pᵀQp / r⁵)
void add_quadrupole(const Matrix3d& q, const Probe& at, FieldGradient& sum) {
  const double inv_r5 = at.inv_r2 * at.inv_r2 / at.r;
  const Vector3d qp = q * at.p;
  const double s = at.p.dot(qp) * at.inv_r2;
  sum.field += inv_r5 * (2.5 * s * at.p - qp);
  if (at.d == nullptr) return;

  const Vector3d& d = *at.d;
  const double dp = d.dot(at.p);
  sum.gradient += inv_r5 * (at.inv_r2 * (5 * dp * qp + (5 * d.dot(qp) - 17.5 * s * dp) * at.p) + 2.5 * s * d - q * d);
}

/// The second derivatives of S = Σ cᵢ·Yᵢ over the cubic harmonics
/// z(2z² − 3x² − 3y²), x(4z² − x² − y²), y(4z² − x² − y²), z(x² − y²), xyz, x(x² − 3y²) and y(3x² − y²).
Matrix3d cubic_harmonics_hessian(const TxAxis::Octupole& c, const Vector3d& p) {
  const double x = p.x();
  const double y = p.y();
  const double z = p.z();
  const double xx = 6 * (c[5] - c[1]) * x + (6 * c[6] - 2 * c[2]) * y + (2 * c[3] - 6 * c[0]) * z;
  const double yy = -(2 * c[1] + 6 * c[5]) * x - 6 * (c[2] + c[6]) * y - (6 * c[0] + 2 * c[3]) * z;
  const double xy = (6 * c[6] - 2 * c[2]) * x - (2 * c[1] + 6 * c[5]) * y + c[4] * z;
  const double xz = (2 * c[3] - 6 * c[0]) * x + c[4] * y + 8 * c[1] * z;
  const double yz = c[4] * x - (6 * c[0] + 2 * c[3]) * y + 8 * c[2] * z;
  return Matrix3d{{xx, xy, xz}, {xy, yy, yz}, {xz, yz, -(xx + yy)}};
}

// B = −|m|·∇(S / r⁷)
void add_octupole(const TxAxis::Octupole& weights, double moment, const Probe& at, FieldGradient& sum) {
  // S is homogeneous of degree three, so its Hessian gives its gradient and its value.
  const Matrix3d hessian = cubic_harmonics_hessian(weights, at.p);
  const Vector3d grad_s = hessian * at.p / 2;
  const double s = at.p.dot(grad_s) / 3;
  const double scale = -moment * at.inv_r2 * at.inv_r2 * at.inv_r2 / at.r;
  sum.field += scale * (grad_s - 7 * s * at.inv_r2 * at.p);
  if (at.d == nullptr) return;

  const Vector3d& d = *at.d;
  const double dp = d.dot(at.p);
  sum.gradient +=
      scale * (hessian * d - 7 * at.inv_r2 * (dp * grad_s + s * d + (d.dot(grad_s) - 9 * s * dp * at.inv_r2) * at.p));
}

FieldGradient sum_of_terms(const TxAxis& axis, const Vector3d& point, const Vector3d* direction) {
  constexpr double kMinDistanceSquared = 1e-12;
  FieldGradient sum;
  const double r2 = point.squaredNorm();
  if (r2 <= kMinDistanceSquared) return sum;

  const Probe at{point, std::sqrt(r2), 1 / r2, direction};
  add_dipole(axis, at, sum);
  if (axis.quadrupole) add_quadrupole(*axis.quadrupole, at, sum);
  if (axis.octupole) add_octupole(*axis.octupole, axis.moment.norm(), at, sum);
  return sum;
}

}  // namespace

int exponent_code(double n) {
  const double whole = std::round(n);
  return whole >= 2 && whole <= 6 && std::abs(n - whole) <= 1e-12 ? static_cast<int>(whole) : 0;
}

double radial_falloff(int code, double r, double n) {
  if (r <= 0) return 0;
  if (code == 0) return std::pow(r, -n);
  const double inverse = 1 / r;
  double product = inverse;
  for (int i = 1; i < code; ++i) product *= inverse;
  return product;
}

Vector3d tx_axis_field(const TxAxis& axis, const Vector3d& point) { return sum_of_terms(axis, point, nullptr).field; }

FieldGradient tx_axis_field_gradient(const TxAxis& axis, const Vector3d& point, const Vector3d& direction) {
  return sum_of_terms(axis, point, &direction);
}

}  // namespace velmora_magsensor
