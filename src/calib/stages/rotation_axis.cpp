/*
 * Finds the line about which a series of orientations turns. pose_axis makes each pair of
 * neighbours into a vector along its turn axis, as long as its angle, and dominant_axis takes the
 * direction in which these vectors spread most. Larger turns thus weigh more.
 */
#include "calib/stages/rotation_axis.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/rotation.h"

namespace vx_calib {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

/// The axis of a smaller turn is mostly noise.
constexpr double kMinTurnRad = 0.001;

}  // namespace

Vector3d unit_or_zero(const Vector3d& vector) {
  const double norm = vector.norm();
  return norm < vx::kModelMinNorm ? Vector3d::Zero() : Vector3d(vector / norm);
}

Vector3d toward_positive_x(const Vector3d& axis) { return axis.x() < 0 ? Vector3d(-axis) : axis; }

Vector3d dominant_axis(std::span<const Vector3d> vectors) {
  // This also catches an empty span, for which the mean below would divide by zero.
  if (std::ranges::all_of(vectors, [&](const Vector3d& vector) { return vector == vectors.front(); })) {
    return Vector3d::UnitX();
  }
  Vector3d mean = Vector3d::Zero();
  for (const Vector3d& vector : vectors) mean += vector;
  mean /= static_cast<double>(vectors.size());

  // The scatter matrix has the right singular vectors of the centred data, and stays 3 × 3.
  Matrix3d scatter = Matrix3d::Zero();
  for (const Vector3d& vector : vectors) scatter += (vector - mean) * (vector - mean).transpose();
  if (!scatter.allFinite()) return Vector3d::Constant(NAN);
  // Singular values come in descending order, so the first column belongs to the widest spread.
  return Eigen::JacobiSVD<Matrix3d>(scatter, Eigen::ComputeFullV).matrixV().col(0);
}

Vector3d pose_axis(std::span<const Eigen::Quaterniond> orientations, const Matrix3d& base_rotation) {
  std::vector<Vector3d> turns;
  for (size_t k = 1; k < orientations.size(); ++k) {
    const Matrix3d before = base_rotation * vx::quat_to_rotation(orientations[k - 1], vx::kModelMinNorm);
    const Matrix3d after = base_rotation * vx::quat_to_rotation(orientations[k], vx::kModelMinNorm);
    // The base rotation cancels out of this product; it only acts through `before`, which carries
    // the axis into the base's frame.
    const Matrix3d turn = before.transpose() * after;
    // Rounding can push the cosine just past 1, where acos would return NaN.
    const double angle = std::acos(std::clamp((turn.trace() - 1) / 2, -1.0, 1.0));
    if (angle < kMinTurnRad) continue;
    const Vector3d skew_part(turn(2, 1) - turn(1, 2), turn(0, 2) - turn(2, 0), turn(1, 0) - turn(0, 1));
    // Turns there and back have opposite axes; folding both to x ≥ 0 puts them on the same side.
    turns.emplace_back(angle * toward_positive_x(unit_or_zero(before * skew_part)));
  }
  return turns.empty() ? Vector3d::Zero() : dominant_axis(turns);
}

}  // namespace vx_calib
