/*
 * Runs one channel's fusion, a sample at a time. An update judges stillness, turns the orientation
 * on by the gyroscopes, asks the disturbance detector for a verdict, and then corrects by the
 * magnetic orientation, the transmitter's zero rate, gravity and the magnetic position, in that
 * order. Prediction and correction wait for the first valid pose, which starts the filter. All
 * that lasts between samples is in `ChannelEstimator`, and the output is filled from it after the
 * corrections.
 */
#include "magsensor/field/channel_estimator.h"

#include <algorithm>

#include "geometry/pose.h"
#include "geometry/rotation.h"
#include "geometry/so3.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

// What the IMUs say about rest in one sample. Without a transmitter IMU `tx` can be true while
// `tx_up` is empty, so code that needs the direction has to test `tx_up`.
struct Stillness {
  bool rx = false;
  bool tx = true;  ///< A transmitter without an IMU is taken to be still.
  float score = 0;

  // From the accelerometers that are still.
  std::optional<Vector3d> coil_up;
  std::optional<Vector3d> tx_up;

  bool both() const { return rx && tx; }
};

Stillness sense_stillness(ChannelEstimator& estimator, const ImuReadings& imu) {
  const ChannelEstimatorConfig& config = estimator.config;
  Stillness still;
  const auto detect = [&](ImuWindows& windows, const Vector3d& acc_g, const Vector3d& gyro_dps) {
    const auto acc = static_cast<float>(acc_g.norm() * config.gravity);
    const auto rate = static_cast<float>(gyro_dps.norm() * vx::kRadPerDeg);
    const bool is_still = still_detect(windows.acc, windows.rate, kEstimatorStillThresholds, acc, rate);
    // The larger score counts, so the less quiet IMU decides: 0.4 and 1.3 give 1.3.
    still.score =
        std::max(still.score, stillness_score(windows.acc, windows.rate, kEstimatorStillThresholds, acc, rate));
    return is_still;
  };

  // Removes the bias before the scale: a reading of 1.03 with bias 0.02 and scale 1.01 becomes 1.
  // The transmitter's reading is used uncorrected.
  const Vector3d rx_acc_g = (imu.rx.acc_g - config.acc_bias).cwiseQuotient(config.acc_scale);
  still.rx = detect(estimator.rx_windows, rx_acc_g, imu.rx.gyro_dps);
  if (imu.tx) still.tx = detect(estimator.tx_windows, imu.tx->acc_g, imu.tx->gyro_dps);
  // The score is still reported with the gate off. Clearing the flags before the next two lines
  // also leaves both up directions empty, so gravity does not correct and nothing is held.
  if (!config.stillness_gate) still.rx = still.tx = false;

  if (still.rx) still.coil_up = measured_up(config.R_ic.transpose(), rx_acc_g);
  if (still.tx && imu.tx) still.tx_up = measured_up(config.R_tx_tilt, imu.tx->acc_g);
  return still;
}

// Brings the input into the filter's convention, which includes `R_att_rigid`. The projection is
// needed because a calibrated matrix, written with limited digits, need not be an exact rotation.
Matrix3d measured_rotation(const ChannelEstimatorConfig& config, const EstimatorPoseInput& input) {
  return vx::project_to_so3(config.R_att_rigid * vx::quat_to_rotation(input.quaternion, vx::kTrackingMinNorm));
}

void start(ChannelEstimator& estimator, const EstimatorPoseInput& input) {
  estimator.filter.R = measured_rotation(estimator.config, input);
  // If both IMUs are still on this first sample, `correct` puts back the held rotation, which
  // would otherwise be the identity.
  estimator.held_rotation = estimator.filter.R;
  estimator.position = input.position;
  estimator.initialised = true;
}

/// Returns whether the residuals are small and steady.
bool record_residual(MeasurementRecord& record, const ChannelEstimatorConfig& config, double angle_deg) {
  constexpr double kScatterTauS = 2;
  record.residual_angle_deg = angle_deg;
  if (record.scatter) {
    const double weight = config.sample_period_s() / kScatterTauS;
    auto& [mean_deg, dev_deg] = *record.scatter;
    // A running mean over about two seconds, then the deviation from the new mean. With a period
    // of 0.01 s the weight is 0.005: a mean of 2 and a residual of 4 give a mean of 2.01, and the
    // deviation moves towards 1.99.
    mean_deg += weight * (angle_deg - mean_deg);
    dev_deg += weight * (std::abs(angle_deg - mean_deg) - dev_deg);
  } else {
    // Starts at the limit, and the test below is strict, so the first measurement never counts as
    // steady. The deviation must first come down.
    record.scatter = {angle_deg, config.att_dev_max_deg};
  }
  return record.scatter->dev_deg < config.att_dev_max_deg && angle_deg < config.att_accept_max_deg;
}

/// A disturbance that does not end may be the filter's own error, so now and then a measurement gets through.
bool withhold(MeasurementRecord& record, const ChannelEstimatorConfig& config, bool disturbed) {
  // Whichever limit is lower applies. If that is 20, a lasting disturbance withholds 20
  // measurements, lets the 21st through and starts counting again. An undisturbed measurement also
  // clears the count.
  const int count = record.reject_count + 1;
  const bool withheld = disturbed && count <= config.max_rejects && count <= config.samples_in(config.max_reject_s);
  record.reject_count = withheld ? count : 0;
  return withheld;
}

/// Returns the measured orientation if it is good enough to learn gravity from.
std::optional<Matrix3d> fuse_orientation(ChannelEstimator& estimator, const EstimatorPoseInput& input, bool disturbed) {
  const ChannelEstimatorConfig& config = estimator.config;
  MeasurementRecord& record = estimator.measurements;
  const Matrix3d measured = measured_rotation(config, input);
  // The turn from the filter's orientation to the measured one, as a rotation vector in the coil's
  // axes.
  const Vector3d residual = vx::so3_log(estimator.filter.R.transpose() * measured);
  // Recorded before the measurement can be withheld, so the scatter goes on following the
  // residuals during a disturbance.
  const bool steady = record_residual(record, config, residual.norm() * vx::kDegPerRad);
  record.heading_scale = disturbed ? config.att_sigma_scale_max : 1;

  const bool withheld = withhold(record, config, disturbed);
  const bool good = input.error >= 0 && input.error < config.error_good / 2;
  if (withheld || !good) return std::nullopt;

  const Vector3d up = estimator.gravity.up_in_coil(estimator.filter.R);
  // Enlarges the variance about the vertical only, so a disturbed measurement that gets through
  // corrects tilt more than heading. With up along z and a scale of 9 the shape is diagonal with
  // 1, 1, 9; with a scale of 1 it is the identity.
  const Matrix3d shape = Matrix3d::Identity() + (record.heading_scale - 1) * up * up.transpose();
  estimator_correct(estimator.filter, {residual, AttitudeFilter::kRotation, Matrix3d::Identity(),
                                       variance_of_deg(config.att_sigma_good_deg) * shape});
  // The filter has already been corrected; unsteady residuals only bar the measurement from
  // teaching gravity.
  if (!steady) return std::nullopt;
  return measured;
}

/// What the gyroscope of a transmitter at rest reads is its bias.
void fuse_tx_zero_rate(ChannelEstimator& estimator, const ImuSample& tx) {
  const ChannelEstimatorConfig& config = estimator.config;
  if (tx.gyro_dps.norm() >= config.tx_still_rate_dps) return;
  // The bias is kept in rad/s and in the axes that `R_tx_tilt` turns to, so the reading is
  // converted and turned before the two are compared.
  const Vector3d residual = config.R_tx_tilt * (vx::kRadPerDeg * tx.gyro_dps) - estimator.filter.b_tx;
  estimator_correct(estimator.filter, {residual, AttitudeFilter::kTxBias, Matrix3d::Identity(),
                                       variance_of_deg(config.tx_zero_rate_sigma_deg) * Matrix3d::Identity()});
}

// Needs a still coil. With the transmitter's up direction at hand the two accelerometers are
// compared, otherwise the coil's is compared with the stored reference. Learning uses the measured
// rotation, not the filter's, so that the filter's own error is not learnt as gravity.
void fuse_gravity(ChannelEstimator& estimator, const ImuReadings& imu, const Stillness& still,
                  const std::optional<Matrix3d>& trusted_rotation) {
  if (!still.coil_up) return;
  const Vector3d& coil_up = *still.coil_up;
  GravityAlignment& gravity = estimator.gravity;
  const bool learn = estimator.config.learn_grav_ref;
  if (still.tx_up) {
    if (learn && trusted_rotation) gravity.learn_tilt_offset(*trusted_rotation * coil_up, *still.tx_up);
    estimator_correct(estimator.filter, gravity.against_transmitter(estimator.filter.R, coil_up, *still.tx_up));
  } else {
    // While a transmitter IMU is in use but moving, the reference is used without being learnt.
    if (learn && trusted_rotation && !imu.tx) gravity.learn_reference(*trusted_rotation * coil_up);
    estimator_correct(estimator.filter, gravity.against_direction(estimator.filter.R, coil_up));
  }
}

// The measured position is taken over whole or not at all. The innovation is recorded even while
// holding, so the output shows how far the measurement has moved away.
void fuse_position(ChannelEstimator& estimator, const Vector3d& measured, bool hold) {
  estimator.position_innovation = (measured - estimator.position).norm();
  estimator.position_scale = hold ? estimator.config.pos_hold_scale : 1;
  if (!hold) estimator.position = measured;
}

void correct(ChannelEstimator& estimator, const EstimatorPoseInput& input, const ImuReadings& imu,
             const Stillness& still, bool disturbed) {
  const std::optional<Matrix3d> trusted = input.valid ? fuse_orientation(estimator, input, disturbed) : std::nullopt;
  if (imu.tx && still.tx) fuse_tx_zero_rate(estimator, *imu.tx);
  fuse_gravity(estimator, imu, still, trusted);
  if (input.valid) fuse_position(estimator, input.position, disturbed || still.both());

  // Only the orientation is held: the covariance and the biases keep what they have learnt.
  if (still.both() && estimator.config.hold_when_still) estimator.filter.R = estimator.held_rotation;
  // Taken at the end of each sample, so the first still sample goes back to the orientation before
  // it, and neither its prediction nor its corrections show.
  estimator.held_rotation = estimator.filter.R;
}

EstimatorRates report_rates(const ImuReadings& imu, const BodyRates& rates) {
  const Vector3d tx_rate = imu.tx.value_or(ImuSample{}).gyro_dps;
  return {.rx_rate = imu.rx.gyro_dps,
          .tx_rate = tx_rate,
          .rx_rate_corrected = vx::kDegPerRad * rates.rx,
          .tx_rate_corrected = vx::kDegPerRad * rates.tx,
          .tx_rate_in_coil = vx::kDegPerRad * rates.tx_in_coil,
          .rel_rate = vx::kDegPerRad * rates.relative,
          .rx_rate_norm_dps = imu.rx.gyro_dps.norm(),
          .tx_rate_norm_dps = tx_rate.norm(),
          .rel_rate_dps = vx::kDegPerRad * rates.relative.norm()};
}

void report_state(const ChannelEstimator& estimator, ChannelEstimatorOutput& out) {
  const ChannelEstimatorConfig& config = estimator.config;
  const MeasurementRecord& record = estimator.measurements;
  if (estimator.initialised) {
    // Shortens only the reported position and keeps its direction: with a limit of 500 mm, a
    // position 1 m away is scaled by 0.5. At the origin the quotient is infinite for a positive
    // limit, and the minimum picks 1.
    const double scale = std::min(1.0, config.pos_limit_mm / vx::kMmPerM / estimator.position.norm());
    // Takes out the `R_att_rigid` that `measured_rotation` put in.
    out.set_pose(scale * estimator.position, vx::rotation_to_quat(config.R_att_rigid.transpose() * estimator.filter.R));
    out.initialised = true;
    out.weight = 1;
  }
  // With a period of 0.01 s and `max_reject_s` of 2, 50 missing poses give 1 - 0.5 / 2 = 0.75.
  const double missing_s = static_cast<double>(record.no_meas_count) * config.sample_period_s();
  out.freshness = std::max(0.0, 1 - missing_s / config.max_reject_s);
  out.position_scale = estimator.position_scale;
  out.heading_scale = record.heading_scale;
  out.position_innovation_mm = vx::kMmPerM * estimator.position_innovation;
  out.residual_angle_deg = record.residual_angle_deg;
  out.gravity_ref_angle_deg = estimator.gravity.reference_angle_deg();
  out.tilt_offset_deg = estimator.gravity.tilt_offset_deg();
  out.b_rx = estimator.filter.b_rx;
  out.b_tx = estimator.filter.b_tx;
}

}  // namespace

// Builds a new estimator and moves it in at the end, so no old state remains, and `new_config` may
// be this estimator's own `config`.
void ChannelEstimator::reset(const ChannelEstimatorConfig& new_config) {
  ChannelEstimator fresh;
  fresh.config = new_config;
  fresh.filter = AttitudeFilter(new_config);
  fresh.gravity = GravityAlignment(new_config);
  *this = std::move(fresh);
}

void ChannelEstimator::move_to(const Vector3d& new_position) {
  position = new_position;
  // A detector without a reference is left without one.
  if (detector.position_reference) detector.position_reference = new_position;
}

ChannelEstimatorOutput estimator_update(ChannelEstimator& estimator, const EstimatorPoseInput& input,
                                        const ImuSample& rx, const std::optional<ImuSample>& tx) {
  const ChannelEstimatorConfig& config = estimator.config;
  // A transmitter reading that is switched off is dropped here, so all later steps act as if there
  // were no such IMU.
  const ImuReadings imu{rx, config.use_tx_imu ? tx : std::nullopt};
  const Stillness still = sense_stillness(estimator, imu);

  BodyRates rates;
  std::optional<PredictedMotion> motion;
  if (estimator.initialised) {
    rates = estimator_predict(estimator.filter, config, imu);
    // The detector gets the predicted orientation, before this sample's magnetic pose can pull on
    // it.
    motion = {estimator.filter.R, rates.relative.norm()};
  }
  const DisturbanceReport verdict =
      update_disturbance(estimator.detector, config, estimator.indicators, input, imu, motion);
  if (imu.tx) {
    estimator.gravity.follow_transmitter(rates.tx, still.tx_up, config.sample_period_s());
  } else {
    estimator.gravity.follow_reference();
  }

  estimator.measurements.no_meas_count = input.valid ? 0 : estimator.measurements.no_meas_count + 1;
  if (input.valid && !estimator.initialised) start(estimator, input);
  // Also runs without a valid pose: gravity and the zero rate still correct the filter while the
  // magnetic pose is missing.
  if (estimator.initialised) correct(estimator, input, imu, still, verdict.disturbed);

  ChannelEstimatorOutput out{PoseRecord(), verdict};
  report_state(estimator, out);
  out.input_valid = input.valid;
  out.still = still.both();
  out.stillness_score = still.score;
  out.use_tx = imu.tx.has_value();
  out.rates = report_rates(imu, rates);
  return out;
}

void flip_hemisphere(ChannelEstimator& estimator) {
  estimator.position *= -1;
  // The detector's reference flips too, or the next pose would look like a jump across the
  // transmitter. The orientation is untouched.
  if (auto& reference = estimator.detector.position_reference) *reference *= -1;
}

}  // namespace velmora_magsensor
