/*
 * Assembles the estimator's settings from a parsed calibration, the caller's choices and an
 * optional tilt file. Values that the calibration does not give leave the defaults of
 * `ChannelEstimatorConfig` in place, and a tilt that is unreadable or too large becomes the
 * identity.
 */
#include "magsensor/field/estimator_config.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numbers.h"
#include "base/text.h"
#include "geometry/rotation.h"
#include "magsensor/field/calibration_files.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;

// The separate file takes precedence. If it is readable but beyond the limit, the result is the
// identity, and the calibration itself is not tried.
Matrix3d tilt_beside(const std::filesystem::path& calibration_path) {
  std::optional<Matrix3d> tilt = read_tilt_file(calibration_path.parent_path() / "Ric_tx_tilt.csv");
  if (!tilt && calibration_path.extension() == ".csv") tilt = read_tilt_file(calibration_path);
  return tilt ? tilt_within_limit(*tilt) : Matrix3d::Identity();
}

}  // namespace

double ChannelEstimatorConfig::sample_period_s() const { return 1 / std::max(rate_hz, 0.001); }

long ChannelEstimatorConfig::samples_in(double duration_s) const {
  return std::lround(duration_s / std::max(sample_period_s(), 0.001));
}

ChannelEstimatorConfig make_estimator_config(const ChannelModelParams& params, bool use_tx_imu,
                                             const std::filesystem::path& calibration_path, double rate_hz) {
  ChannelEstimatorConfig config;
  config.R_ic = params.imu_R_ic;
  // With a path, `Ric_tx` plays no part, even if no tilt file is found.
  config.R_tx_tilt = calibration_path.empty() ? params.Ric_tx : tilt_beside(calibration_path);
  if (params.imu_ghat_tx.norm() >= 1e-9) config.g_dir_tx = params.imu_ghat_tx;
  config.R_att_rigid = params.R_att_rigid;
  // The transpose takes the bias from the IMU's axes back to the coil's.
  config.gyro_bias_rx = params.imu_R_ic.transpose() * params.imu_gyro_bias * vx::kRadPerDeg;
  config.acc_scale = params.imu_acc_scale;
  config.acc_bias = params.imu_acc_bias;
  config.use_tx_imu = use_tx_imu;
  if (rate_hz > 0) {
    config.rate_hz = rate_hz;
  } else if (params.imu_rate_hz > 0) {
    config.rate_hz = params.imu_rate_hz;
  }
  return config;
}

std::optional<Matrix3d> read_tilt_file(const std::filesystem::path& path) {
  std::vector<double> values;
  for (const std::string& line : split_lines(read_calibration_bytes(path).value_or(""))) {
    for (const std::string_view field : vx::split(line, ',')) {
      if (field.empty()) continue;
      const auto number = vx::read_number(field);
      // One bad field rejects the whole file, so a partly read matrix never gets out.
      if (!number || number->out_of_range) return std::nullopt;
      values.push_back(number->value);
    }
  }
  const Matrix3d tilt = mat3_from_values(values);
  if (values.size() < 9 || !tilt.allFinite()) return std::nullopt;
  return tilt;
}

Matrix3d tilt_within_limit(const Matrix3d& tilt) {
  constexpr double kMaxTiltDeg = 5.0;
  // The check for finite values is needed because `rotation_angle_deg` returns 0 for NaN, which
  // would pass. Nothing is clamped: 6° gives the identity, not 5°.
  const bool within = tilt.allFinite() && rotation_angle_deg(Matrix3d::Identity(), tilt) <= kMaxTiltDeg;
  return within ? tilt : Matrix3d::Identity();
}

}  // namespace velmora_magsensor
