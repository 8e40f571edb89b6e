// What a receiver measures at a given pose, and how that changes with the pose.
//
// Positions are in metres in the transmitter frame, and R takes the receiver's axes to the transmitter's. Receiver coil
// j sits at p + R·sⱼ and senses along R·Kⱼ (column j of K), so that
//
//     U(k, j) = (R·Kⱼ) · Bₖ(p + R·sⱼ − oₖ)      and the prediction is U·X.
//
// Without coil offsets that is F·R·K·X, where row k of F is the field Bₖ of transmitter axis k.
#pragma once

#include <Eigen/Core>
#include <array>

#include "geometry/pose.h"
#include "magsensor/field/channel_model.h"
#include "magsensor/field/coupling_matrix.h"
#include "magsensor/field/transmitter_field.h"

namespace velmora_magsensor {

/// Its quaternion may have any norm: every evaluation normalises it.
using CoilPose = vx::Pose;

/// What a model is for, which decides how small a quadrupole or octupole term it still evaluates.
enum class FieldUse {
  kScoring,  ///< Comparing the candidates of an acquisition.
  kCandidateRefinement,
  kTracking,
  kAnalyticRefinement,  ///< No octupole at all.
};

/// A channel's calibration in the form of the formulas above.
struct FieldModel {
  FieldModel() = default;
  FieldModel(const ChannelModelParams& params, FieldUse use);

  std::array<TxAxis, 3> axes;
  Eigen::Matrix3d m_tx_inv = Eigen::Matrix3d::Identity();  ///< The inverse of the matrix whose rows are the moments.
  double n_mean = 3;                                       ///< The mean fall-off exponent.

  Eigen::Matrix3d rx_coil_offsets = Eigen::Matrix3d::Zero();  ///< Column j is sⱼ.
  Eigen::Matrix3d gain = Eigen::Matrix3d::Identity();         ///< K.
  Eigen::Matrix3d gain_inv = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d mix = Eigen::Matrix3d::Identity();     ///< X.
  CouplingMatrix zero_reading = CouplingMatrix::Zero();  ///< Bias and cross-talk.
};

/// A measurement in the two forms that the solvers need.
struct CorrectedCoupling {
  CouplingMatrix corrected = CouplingMatrix::Zero();  ///< Less the zero reading: what the model predicts.
  CouplingMatrix unmixed = CouplingMatrix::Zero();  ///< corrected·K⁻¹ ≈ F·R: what three ideal coils would read.
  double energy = 0;                                ///< The sum of the squares of `unmixed`.

  bool silent() const { return energy < 1e-12; }
};

CorrectedCoupling correct_coupling(const FieldModel& model, const CouplingMatrix& measured);

/// F at `point`.
Eigen::Matrix3d tx_fields_at_point(const FieldModel& model, const Eigen::Vector3d& point);

CouplingMatrix predict_coupling(const FieldModel& model, const Eigen::Vector3d& position,
                                const Eigen::Matrix3d& rotation);

/// The sum of the squared differences between the prediction and a corrected measurement.
double coupling_cost(const FieldModel& model, const CouplingMatrix& corrected, const CoilPose& pose);

/// Row 3k + j belongs to coupling (k, j).
struct CouplingResidual {
  Eigen::Matrix<double, 9, 1> residual;  ///< Predicted less measured.
  Eigen::Matrix<double, 9, 7> jacobian;  ///< By the position, then by the quaternion's x, y, z and w.
};

CouplingResidual coupling_residual_jacobian(const FieldModel& model, const CouplingMatrix& corrected,
                                            const CoilPose& pose);

}  // namespace velmora_magsensor
