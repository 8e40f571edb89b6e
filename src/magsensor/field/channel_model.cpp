/*
 * Fills a channel's model from calibration lines. A table maps each known key to the place in the
 * parameters where its numbers go; after the last line the quadrupole tensors, the inverse and
 * mean gain are derived, and the two IMU mountings are checked against nominal ones. Keys outside
 * the table are ignored.
 */
#include "magsensor/field/channel_model.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <map>

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;

/// Column k holds xx, yy, xy, xz and yz of transmitter axis k.
using QuadrupoleValues = Eigen::Matrix<double, 5, 3>;

/// A matrix with a smaller norm stands for "not calibrated".
constexpr double kMinMountingNorm = 1e-6;

/// Where the numbers of a key go.
struct KeyTarget {
  // Points into the parameters or the quadrupole values, so a target must not outlive them.
  std::span<double> values;
  bool all_or_nothing;  ///< Too few numbers make it zero; otherwise they replace only the first values.

  // Eight numbers for a 3x3 matrix make it all zero, while two for a vector of three leave its
  // third value as it was. Surplus numbers are ignored.
  void assign(std::span<const double> numbers) const {
    if (all_or_nothing && numbers.size() < values.size()) {
      std::ranges::fill(values, 0.0);
    } else {
      std::copy_n(numbers.begin(), std::min(numbers.size(), values.size()), values.begin());
    }
  }
};

// A column passed to `vector` is a temporary, but its data pointer leads into `p`. "Q_quad" fills
// column by column, so a line with five numbers sets transmitter axis 0 and leaves the other two
// as they were.
std::map<std::string_view, KeyTarget> key_table(ChannelModelParams& p, QuadrupoleValues& quadrupoles) {
  const auto matrix = [](auto& m) { return KeyTarget{{m.data(), static_cast<size_t>(m.size())}, true}; };
  const auto vector = [](auto&& v) { return KeyTarget{{v.data(), static_cast<size_t>(v.size())}, false}; };
  const auto scalar = [](double& x) { return KeyTarget{{&x, 1}, false}; };
  return {
      {"M_tx", matrix(p.M_tx)},
      {"n_exp", vector(p.n_exp)},
      {"c_y", vector(p.tx_coil_offsets.col(1))},
      {"c_z", vector(p.tx_coil_offsets.col(2))},
      {"Q_quad", vector(quadrupoles)},
      {"O3", vector(p.O3)},
      {"d_ry", vector(p.d_ry)},
      {"d_rz", vector(p.d_rz)},
      {"bias", vector(p.bias)},
      {"C_elec", matrix(p.C_elec)},
      {"K_rx", matrix(p.K_rx)},
      {"R_ortho", matrix(p.R_ortho)},
      {"T_pos_rigid", matrix(p.T_pos_rigid)},
      {"R_att_rigid", matrix(p.R_att_rigid)},
      {"t_coil", vector(p.t_coil)},
      {"dT_frame", matrix(p.dT_frame)},
      {"dR_frame", matrix(p.dR_frame)},
      {"imu_rate_hz", scalar(p.imu_rate_hz)},
      {"imu_gyro_bias", vector(p.imu_gyro_bias)},
      {"imu_acc_scale", vector(p.imu_acc_scale)},
      {"imu_acc_bias", vector(p.imu_acc_bias)},
      {"imu_R_ic", matrix(p.imu_R_ic)},
      {"imu_ghat_tx", vector(p.imu_ghat_tx)},
      {"imu_lever_mm", vector(p.imu_lever_mm)},
      {"imu_ric_rms_deg", scalar(p.imu_ric_rms_deg)},
      {"Ric_tx", matrix(p.Ric_tx)},
  };
}

/// Symmetric and without trace.
Matrix3d quadrupole_tensor(const Eigen::Matrix<double, 5, 1>& q) {
  // The last diagonal element follows from the other two: xx = 1 and yy = 2 give zz = -3.
  return Matrix3d{{q[0], q[2], q[3]}, {q[2], q[1], q[4]}, {q[3], q[4], -(q[0] + q[1])}};
}

// A mounting more than 10 degrees from the nominal one is replaced by it; one that is 8 degrees
// off stays. A matrix too small to count as calibrated comes back unchanged, not as the nominal.
Matrix3d plausible_mounting(const Matrix3d& calibrated, const Matrix3d& nominal) {
  constexpr double kMaxMountingErrorDeg = 10.0;
  const bool given = calibrated.allFinite() && calibrated.norm() > kMinMountingNorm;
  return given && rotation_angle_deg(nominal, calibrated) > kMaxMountingErrorDeg ? nominal : calibrated;
}

}  // namespace

ChannelModelParams parse_channel_model(const CalibrationLines& lines) {
  ChannelModelParams params;
  QuadrupoleValues quadrupoles = QuadrupoleValues::Zero();
  const auto targets = key_table(params, quadrupoles);
  for (const std::string& text : lines) {
    const CsvLine line = parse_csv_line(text);
    const auto target = targets.find(line.key);
    // A key without numbers leaves the default in place. When a key is repeated, the later line
    // writes over the earlier one.
    if (target != targets.end() && !line.values.empty()) target->second.assign(line.values);
  }

  // Derived values wait until all lines are read, because keys may come in any order.
  for (int k = 0; k < 3; ++k) params.Q_tensors[k] = quadrupole_tensor(quadrupoles.col(k));
  params.K_rx_inv = params.K_rx.inverse();
  params.k_rx_rms = rms_gain(params.K_rx);
  // Tells that the file gave a mounting, even if the next line replaces it by the nominal one.
  params.has_imu_R_ic = params.imu_R_ic.norm() > kMinMountingNorm;
  params.imu_R_ic = plausible_mounting(params.imu_R_ic, kNominalImuRic);
  params.Ric_tx = plausible_mounting(params.Ric_tx, Matrix3d::Identity());
  return params;
}

// The root mean square of the gain over the three axes: a diagonal of 1, 2, 2 gives the root of 9
// / 3, about 1.73, and a uniform gain gives itself.
double rms_gain(const Matrix3d& K_rx) { return std::sqrt(K_rx.squaredNorm() / 3); }

double rotation_angle_deg(const Matrix3d& a, const Matrix3d& b) {
  // The sum of the elementwise product is the trace of the relative rotation, which is 1 + 2
  // cos(angle): 3 means 0 degrees and 1 means 90. Rounding can push the cosine just past 1, where
  // the arccosine is not a number, hence the clamp.
  const double cosine = (a.cwiseProduct(b).sum() - 1) / 2;
  return std::isnan(cosine) ? 0 : std::acos(std::clamp(cosine, -1.0, 1.0)) * vx::kDegPerRad;
}

}  // namespace velmora_magsensor
