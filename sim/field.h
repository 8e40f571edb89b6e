// The glove's hardware and the magnetic field between its coils.
//
// The transmitter frame has x to the right, y toward the fingertips and z out of the back of the hand. A coil pose
// takes receiver axes to that frame, in millimetres; a straight finger's rotation is Rz(180°). The comments give each
// value's key in the parameter files.
#pragma once

#include <Eigen/Core>
#include <array>

#include "base/fingers.h"
#include "geometry/pose.h"

namespace vx_sim {

/// What a receiver measures. Row j is its coil j, column k the transmitter's coil k.
using Coupling = Eigen::Matrix3d;

/// Of the three coils as built. Their frame lies near the transmitter frame, with coil 0 at its origin.
struct TransmitterParams {
  Eigen::Matrix3d moments = 0.05 * Eigen::Matrix3d::Identity();  ///< M_tx: a column for each coil.
  Eigen::Vector3d falloff = Eigen::Vector3d::Constant(3.0);      ///< n_exp
  Eigen::Matrix3d coil_centres_m = Eigen::Matrix3d::Zero();      ///< Columns 1 and 2 are c_y and c_z.
  std::array<std::array<double, 5>, 3> quadrupoles{};            ///< Q_quad: xx, yy, xy, xz, yz for each coil.
  std::array<std::array<double, 7>, 3> octupoles{};              ///< O3
  vx::RigidTransform tx_from_coils_mm;                           ///< T_pos_rigid and R_att_rigid
  Eigen::Matrix3d coils_from_imu = Eigen::Matrix3d::Identity();  ///< Ric_tx
};

/// How the IMU is meant to sit in a receiver.
inline Eigen::Matrix3d nominal_imu_from_coil() { return Eigen::Matrix3d{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}; }

struct ReceiverParams {
  Eigen::Matrix3d gain = Eigen::Matrix3d::Identity();        ///< K_rx: row j is what coil j senses.
  Eigen::Matrix3d coil_centres_m = Eigen::Matrix3d::Zero();  ///< Columns 1 and 2 are d_ry and d_rz.
  Eigen::Vector3d moment_scale = Eigen::Vector3d::Ones();    ///< t_coil
  Eigen::Vector3d bias = Eigen::Vector3d::Zero();            ///< bias
  Coupling crosstalk = Coupling::Zero();                     ///< C_elec
  Eigen::Matrix3d mixing = Eigen::Matrix3d::Identity();      ///< R_ortho: a rotation of the three signals.

  bool imu_calibrated = true;  ///< Without the IMU's keys the library tracks the channel by the field alone.
  Eigen::Matrix3d imu_from_coil = nominal_imu_from_coil();  ///< imu_R_ic
  Eigen::Vector3d acc_scale = Eigen::Vector3d::Ones();      ///< imu_acc_scale
  Eigen::Vector3d acc_bias_g = Eigen::Vector3d::Zero();     ///< imu_acc_bias
  Eigen::Vector3d gyro_bias_dps = Eigen::Vector3d::Zero();  ///< imu_gyro_bias
};

/// Default-constructed, a glove without a flaw.
struct GloveParams {
  TransmitterParams transmitter;
  vx::PerChannel<ReceiverParams> receivers;
};

/// A glove as it leaves the factory: no two gains alike, small offsets, no symmetric matrix, every IMU a few degrees
/// askew. A transposed matrix or a swapped channel shows with these. Only the multipoles are zero.
GloveParams default_params();

/// Gives the library a fit error near 0.17. Above about 0.22 it loses the track.
inline constexpr double kTypicalDistortion = 0.5;

/// The exact coupling at a pose. `distortion` stretches the field across the line from transmitter to receiver, as
/// metal nearby does.
Coupling coupling(const TransmitterParams& transmitter, const ReceiverParams& receiver,
                  const vx::RigidTransform& tx_from_coil_mm, double distortion = 0.0);

}  // namespace vx_sim
