#include "magsensor/field/pose_guess.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "geometry/rotation.h"
#include "geometry/so3.h"

namespace velmora_magsensor {
namespace {

Eigen::Quaterniond nearest_rotation_quat(const Eigen::Matrix3d& matrix) {
  return vx::rotation_to_unit_quat(vx::project_to_so3(matrix));
}

}  // namespace

// Three orthogonal dipoles of moment m have an energy of 6·m²/r²ⁿ in every direction.
double guess_range(const FieldModel& model, double k_rx_rms, double energy) {
  constexpr double kMinRangeM = 0.01;
  constexpr double kMaxRangeM = 2.0;
  const double ratio = 6 * k_rx_rms * k_rx_rms / energy;
  const double range = ratio > 0 ? std::pow(ratio, 1 / (2 * model.n_mean)) : 0;
  return range > kMinRangeM ? std::min(range, kMaxRangeM) : kMinRangeM;
}

// With the moments divided out, G·Gᵀ = (3·p̂·p̂ᵀ + I)/r⁶ whatever the coil's orientation.
Eigen::Vector3d guess_direction(const FieldModel& model, const CorrectedCoupling& coupling) {
  const Eigen::Matrix3d g = model.m_tx_inv * coupling.unmixed;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(g * g.transpose());
  Eigen::Index largest = 0;
  eigen.eigenvalues().maxCoeff(&largest);
  return eigen.eigenvectors().col(largest);
}

// The R that minimises |F·R − unmixed| is the rotation nearest to Fᵀ·unmixed.
CoilPose guess_pose_at(const FieldModel& model, const CorrectedCoupling& coupling, const Eigen::Vector3d& position) {
  return {position, nearest_rotation_quat(tx_fields_at_point(model, position).transpose() * coupling.unmixed)};
}

}  // namespace velmora_magsensor
