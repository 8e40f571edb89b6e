// The calibration of one receiver channel. The fields are named after the keys of the calibration text.
//
// Matrices hold their values as the text lists them, column by column. The field model works with the transposes of
// `M_tx`, `K_rx`, `C_elec` and `rx_mix` (field_model.h). Lengths are in metres unless a name says otherwise.
#pragma once

#include <Eigen/Core>
#include <array>

#include "magsensor/field/calibration_text.h"

namespace velmora_magsensor {

struct ChannelModelParams {
  using Matrix3d = Eigen::Matrix3d;
  using Matrix4d = Eigen::Matrix4d;
  using Vector3d = Eigen::Vector3d;

  // The transmitter as this channel sees it. Column or entry k belongs to transmitter axis k.
  Matrix3d M_tx = Matrix3d::Zero();             ///< Magnetic moments.
  Vector3d n_exp = Vector3d::Constant(3);       ///< Exponents of the fall-off with distance.
  Matrix3d tx_coil_offsets = Matrix3d::Zero();  ///< From the coil of axis 0; the keys are "c_y" and "c_z".
  std::array<Matrix3d, 3> Q_tensors = {Matrix3d::Zero(), Matrix3d::Zero(), Matrix3d::Zero()};  ///< From "Q_quad".
  Eigen::Matrix<double, 7, 3> O3 = Eigen::Matrix<double, 7, 3>::Zero();  ///< Octupole coefficients.

  // The receiver.
  Vector3d d_ry = Vector3d::Zero();      ///< The y coil relative to the x coil, in the receiver's axes.
  Vector3d d_rz = Vector3d::Zero();      ///< Likewise the z coil.
  Vector3d bias = Vector3d::Zero();      ///< What each coil reads without a field.
  Matrix3d C_elec = Matrix3d::Zero();    ///< Electrical cross-talk; column k comes from transmitter axis k.
  Matrix3d K_rx = Matrix3d::Identity();  ///< Row j is the direction and gain with which coil j senses.
  Matrix3d K_rx_inv = Matrix3d::Identity();
  double k_rx_rms = 0.05;                   ///< `rms_gain(K_rx)` once parsed.
  Matrix3d rx_mix = Matrix3d::Identity();   ///< Mixes the predicted coils. No key sets it.
  Matrix3d R_ortho = Matrix3d::Identity();  ///< Every measurement is multiplied by it from the right.

  // From the transmitter frame to the output frame.
  Matrix4d T_pos_rigid = Matrix4d::Identity();  ///< For positions, in millimetres.
  Matrix3d R_att_rigid = Matrix3d::Identity();  ///< For attitudes.

  // Corrections that take effect only in `merge_frame_delta`.
  Vector3d t_coil = Vector3d::Ones();
  Matrix4d dT_frame = Matrix4d::Identity();
  Matrix3d dR_frame = Matrix3d::Identity();

  // The IMUs.
  double imu_rate_hz = 0;                     ///< Not given unless positive.
  Vector3d imu_gyro_bias = Vector3d::Zero();  ///< Degrees per second.
  Vector3d imu_acc_scale = Vector3d::Ones();
  Vector3d imu_acc_bias = Vector3d::Zero();
  Matrix3d imu_R_ic = Matrix3d::Zero();  ///< Coil axes to IMU axes.
  bool has_imu_R_ic = false;
  Vector3d imu_ghat_tx = Vector3d::Zero();  ///< The direction of gravity in the transmitter frame.
  Vector3d imu_lever_mm = Vector3d::Zero();
  double imu_ric_rms_deg = 0;              ///< The residual of the calibration of `imu_R_ic`.
  Matrix3d Ric_tx = Matrix3d::Identity();  ///< The axes of the transmitter's IMU to the transmitter's.
};

/// How the IMU sits on a receiver module by design.
inline const Eigen::Matrix3d kNominalImuRic{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}};

/// Never fails: unknown keys and bad numbers are skipped, and later lines win. A mounting rotation more than 10° from
/// its nominal value is taken for a failed calibration and replaced by that value.
ChannelModelParams parse_channel_model(const CalibrationLines& lines);

/// The root mean square of the gains of the three coils.
double rms_gain(const Eigen::Matrix3d& K_rx);

/// The angle of aᵀ·b, from its trace; 0 when that is not a number.
double rotation_angle_deg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b);

}  // namespace velmora_magsensor
