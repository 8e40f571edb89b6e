/*
 * Predicts the coupling of a coil at a pose from the fields of three transmitter axes, and gives
 * the derivatives that a least-squares solver needs. The constructor rearranges the calibration
 * once and leaves out terms too small for the model's use. Measurements pass through
 * `correct_coupling` first; the cost and the residual then compare predictions with its
 * `corrected` form, so one model must serve for both.
 */
#include "magsensor/field/field_model.h"

#include <Eigen/LU>

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;

// Judges by the largest entry in size. One of 1e-10 is kept for scoring and analytic refinement,
// but dropped for tracking and candidate refinement.
bool quadrupole_counts(const Matrix3d& tensor, FieldUse use) {
  const double largest = tensor.cwiseAbs().maxCoeff();
  return use == FieldUse::kScoring || use == FieldUse::kAnalyticRefinement ? largest >= 1e-12 : largest > 1e-9;
}

// A largest weight of 1e-12 is kept for scoring and candidate refinement, but dropped for
// tracking.
bool octupole_counts(const TxAxis::Octupole& weights, FieldUse use) {
  if (use == FieldUse::kAnalyticRefinement) return false;
  return weights.cwiseAbs().maxCoeff() > (use == FieldUse::kTracking ? 1e-9 : 1e-15);
}

/// The derivative of q/|q| by q, both as x, y, z, w. Zero where q is so small that it stands for the identity.
Matrix4d quat_normalize_jacobian(const Eigen::Quaterniond& q) {
  const double norm = q.norm();
  // `coupling_cost` passes the same limit to `quat_to_rotation`; change the two together, or cost
  // and derivative treat a tiny quaternion differently.
  if (norm < vx::kTrackingMinNorm) return Matrix4d::Zero();
  const Eigen::Vector4d unit = q.coeffs() / norm;
  // Takes out the part along q, which normalising undoes, and divides by the length. For q = (0,
  // 0, 0, 2) this is diag(0.5, 0.5, 0.5, 0).
  return (Matrix4d::Identity() - unit * unit.transpose()) / norm;
}

/// The derivatives of the rotation matrix by x, y, z and w.
std::array<Matrix3d, 4> rotation_quat_derivative(const Eigen::Quaterniond& q) {
  // These derivatives belong to the form with 1 − 2(y² + z²) on the diagonal, which is a rotation
  // only for a unit quaternion, so the caller normalises first.
  const double x = 2 * q.x();
  const double y = 2 * q.y();
  const double z = 2 * q.z();
  const double w = 2 * q.w();
  return {Matrix3d{{0, y, z}, {y, -2 * x, -w}, {z, w, -2 * x}},  //
          Matrix3d{{-2 * y, x, w}, {x, 0, z}, {-w, z, -2 * y}},  //
          Matrix3d{{-2 * z, -w, x}, {w, -2 * z, y}, {x, y, 0}},  //
          Matrix3d{{0, -z, y}, {z, 0, -x}, {-y, x, 0}}};
}

/// Column j is where receiver coil j is and along which vector it senses, in the transmitter frame.
struct PlacedCoils {
  Matrix3d positions;
  Matrix3d directions;
};

PlacedCoils place_coils(const FieldModel& model, const Vector3d& position, const Matrix3d& rotation) {
  // Offsets are points, so they are turned and shifted; sensing vectors are only turned.
  return {(rotation * model.rx_coil_offsets).colwise() + position, rotation * model.gain};
}

}  // namespace

// The transposes put transmitter axes in rows and receiver coils in columns, as in U(k, j). The
// bias has one value per receiver coil, so it is added to each column of `C_elec` before the
// transpose.
FieldModel::FieldModel(const ChannelModelParams& params, FieldUse use)
    : m_tx_inv(params.M_tx.transpose().inverse()),
      n_mean(params.n_exp.mean()),
      gain(params.K_rx.transpose()),
      gain_inv(params.K_rx_inv.transpose()),
      mix(params.rx_mix.transpose()),
      zero_reading((params.C_elec.colwise() + params.bias).transpose()) {
  // Coil 0 sits at the receiver's origin, so a pose's position is the position of that coil.
  rx_coil_offsets << Vector3d::Zero(), params.d_ry, params.d_rz;
  for (int k = 0; k < 3; ++k) {
    TxAxis& axis = axes[k];
    axis.offset = params.tx_coil_offsets.col(k);
    axis.moment = params.M_tx.col(k);
    axis.exponent = params.n_exp[k];
    axis.exp_code = exponent_code(axis.exponent);
    if (quadrupole_counts(params.Q_tensors[k], use)) axis.quadrupole = params.Q_tensors[k];
    if (octupole_counts(params.O3.col(k), use)) axis.octupole = params.O3.col(k);
  }
}

CorrectedCoupling correct_coupling(const FieldModel& model, const CouplingMatrix& measured) {
  const CouplingMatrix corrected = measured - model.zero_reading;
  // Only K is divided out, not the mix or the coil offsets. That suits a starting guess; the
  // solvers fit `corrected` instead.
  const CouplingMatrix unmixed = corrected * model.gain_inv;
  return {corrected, unmixed, unmixed.squaredNorm()};
}

Matrix3d tx_fields_at_point(const FieldModel& model, const Vector3d& point) {
  Matrix3d fields;
  for (int k = 0; k < 3; ++k) fields.row(k) = tx_axis_field(model.axes[k], point - model.axes[k].offset);
  return fields;
}

CouplingMatrix predict_coupling(const FieldModel& model, const Vector3d& position, const Matrix3d& rotation) {
  const PlacedCoils coils = place_coils(model, position, rotation);
  Matrix3d coupling;
  // Column j needs the fields at coil j's own place, so one prediction evaluates nine axis fields.
  for (int j = 0; j < 3; ++j)
    coupling.col(j) = tx_fields_at_point(model, coils.positions.col(j)) * coils.directions.col(j);
  return coupling * model.mix;
}

double coupling_cost(const FieldModel& model, const CouplingMatrix& corrected, const CoilPose& pose) {
  const Matrix3d rotation = vx::quat_to_rotation(pose.orientation, vx::kTrackingMinNorm);
  return (predict_coupling(model, pose.position, rotation) - corrected).squaredNorm();
}

CouplingResidual coupling_residual_jacobian(const FieldModel& model, const CouplingMatrix& corrected,
                                            const CoilPose& pose) {
  const Eigen::Quaterniond unit = vx::normalized_or_identity(pose.orientation);
  const PlacedCoils coils = place_coils(model, pose.position, vx::quat_to_rotation(unit));
  const std::array<Matrix3d, 4> rotation_by_quat = rotation_quat_derivative(unit);
  // Taken at the quaternion as given, not at `unit`, because its length matters: the same step
  // turns a quaternion of norm 2 half as far.
  const Matrix4d unit_by_quat = quat_normalize_jacobian(pose.orientation);

  // Turning the receiver moves each coil through the field and changes the direction in which it senses.
  std::array<Eigen::Matrix<double, 3, 4>, 3> position_by_quat;
  std::array<Eigen::Matrix<double, 3, 4>, 3> direction_by_quat;
  for (int j = 0; j < 3; ++j) {
    for (int l = 0; l < 4; ++l) {
      position_by_quat[j].col(l) = rotation_by_quat[l] * model.rx_coil_offsets.col(j);
      direction_by_quat[j].col(l) = rotation_by_quat[l] * model.gain.col(j);
    }
  }

  CouplingResidual result;
  for (int k = 0; k < 3; ++k) {
    const TxAxis& axis = model.axes[k];
    Vector3d coupling;
    Eigen::Matrix<double, 3, 7> jacobian;
    for (int j = 0; j < 3; ++j) {
      const auto [field, gradient] =
          tx_axis_field_gradient(axis, coils.positions.col(j) - axis.offset, coils.directions.col(j));
      const Eigen::RowVector4d by_unit =
          gradient.transpose() * position_by_quat[j] + field.transpose() * direction_by_quat[j];
      coupling[j] = field.dot(coils.directions.col(j));
      // Moving the receiver shifts each coil by the same amount, so the gradient by the coil's
      // place is also the one by the position.
      jacobian.block<1, 3>(j, 0) = gradient;
      jacobian.block<1, 4>(j, 3) = by_unit * unit_by_quat;
    }
    // Row k of U·X, written as a column, is Xᵀ times row k of U. X does not depend on the pose, so
    // the derivatives take the same factor.
    result.residual.segment<3>(3 * k) = model.mix.transpose() * coupling - corrected.row(k).transpose();
    result.jacobian.middleRows<3>(3 * k) = model.mix.transpose() * jacobian;
  }
  return result;
}

}  // namespace velmora_magsensor
