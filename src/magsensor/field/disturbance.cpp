/*
 * Judges each sample in two stages. The error threshold is updated for every sample; the rest runs
 * only once the estimator can predict the motion. `Examination` then derives the corrected error,
 * the drift against the gyroscopes and the position jump, turns them into run lengths, and lets
 * those drive the switch between clean and disturbed. Everything that must last from sample to
 * sample is in `DisturbanceState`, so each coil needs its own, fed in order.
 */
#include "magsensor/field/disturbance.h"

#include <algorithm>

#include "geometry/pose.h"
#include "geometry/rotation.h"
#include "geometry/so3.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

void extend_or_end(auto& run_length, bool goes_on) { run_length = goes_on ? run_length + 1 : 0; }

bool is_known(double fit_error) { return std::isfinite(fit_error) && fit_error >= 0; }

/// Updates the slow average of an accelerometer, and returns how far the reading is from it.
Vector3d deviation_from_average(std::optional<Vector3d>& average, const Vector3d& acc_g) {
  constexpr double kWeight = 0.04;
  average = average ? Vector3d((1 - kWeight) * *average + kWeight * acc_g) : acc_g;
  // The average already contains the reading: from 1.0 g, a reading of 1.5 g moves it to 1.02 g
  // and returns 0.48 g. The first reading returns zero.
  return acc_g - *average;
}

/// Also while the estimator has not started, so that the average is warm when it does.
double update_error_threshold(DisturbanceState& state, const DisturbanceSettings& settings, const ImuSample& rx) {
  const double alpha = std::clamp(settings.rate_ema_alpha, 0.0, 1.0);
  const double rate_dps = rx.gyro_dps.norm();
  double& average = state.rate_average_dps;
  // NaN marks an average that has not begun, and the first rate then becomes the average.
  average = std::isfinite(average) ? alpha * rate_dps + (1 - alpha) * average : rate_dps;
  const double allowance = std::max(average - settings.error_thr_knee_dps, 0.0) * settings.error_thr_slope;
  // For example, base 0.1, knee 100, slope 0.001 and an average of 150 °/s give 0.1 + 50 × 0.001 =
  // 0.15, unless the maximum is lower.
  return std::min(settings.error_thr_base + allowance, settings.error_thr_max);
}

/// The work on one sample of an estimator that has started.
struct Examination {
  DisturbanceState& state;
  DisturbanceReport& report;
  const ChannelEstimatorConfig& config;
  const IndicatorSwitches& switches;
  const EstimatorPoseInput& input;
  const ImuReadings& imu;
  const PredictedMotion& motion;
  // This and `dt` are initialised from `config`, so they must stay declared after it.
  const DisturbanceSettings& settings = config.disturbance;
  const double dt = config.sample_period_s();

  // The order matters: the comparison with the gyroscopes needs the corrected error, and the
  // transitions need the runs and the jump of this very sample.
  void run() {
    discount_motion();
    compare_with_gyroscopes();
    if (input.valid) follow_position();
    count_runs();
    state.disturbed ? try_to_leave() : try_to_enter();
    report.disturbed = state.disturbed;
  }

  /// No fit is perfect, and that of a coil which turns during the sample even less so.
  void discount_motion() {
    // A negative error means that there is none; squared, −1 would pass for a large one. The
    // corrected error then stays as given.
    if (!input.valid || !is_known(input.error)) return;
    const double turn = motion.rel_rate_rps * dt;
    const double explained = settings.rate_error_base + settings.rate_error_gain * turn * turn;
    // The explained part is taken off in squares: an error of 0.05 with 0.03 explained leaves
    // 0.04. If the motion explains more than the error, 0 is left.
    report.corrected_error = std::sqrt(std::max(input.error * input.error - explained * explained, 0.0));
  }

  /// With the calibrated biases: the estimated ones may have absorbed some of the disturbance.
  void compare_with_gyroscopes() {
    const Vector3d rate =
        body_rates(config, imu, motion.tx_from_coil, config.gyro_bias_rx, config.gyro_bias_tx).relative;
    const double rate_dps = rate.norm() * vx::kDegPerRad;
    const bool comparable = rate_dps < settings.mismatch_rate_max_dps;
    // Above the rate limit the threshold stays infinite, which silences the rotation indicator.
    if (comparable) report.mismatch_threshold = settings.mismatch_base_dps + settings.mismatch_slope * rate_dps;
    if (!input.valid) return;

    const Matrix3d solved = vx::quat_to_rotation(input.quaternion, vx::kTrackingMinNorm);
    const bool good =
        !state.disturbed && std::isfinite(report.corrected_error) && report.corrected_error < settings.ref_reset_error;
    const int span = std::max(settings.mismatch_history, 1);
    std::vector<double>& angles = state.mismatch_angles_deg;
    // While the fit is good the reference follows the solved orientation. Once the fit worsens or
    // the state is disturbed, it is carried on by the gyroscopes alone, so that a drift of the
    // magnetic orientation shows. The first pass always comes here, which sizes `angles` before it
    // is shifted.
    if (!state.gyro_reference || !comparable || good) {
      state.gyro_reference = solved;
      angles.assign(span + 1, 0.0);
      return;
    }
    // The rate is in the coil's axes, hence the multiplication from the right. The projection
    // keeps rounding from building up over many steps.
    state.gyro_reference = vx::project_to_so3(*state.gyro_reference * vx::so3_exp(dt * rate));
    std::shift_left(angles.begin(), angles.end(), 1);
    angles.back() = vx::so3_log(state.gyro_reference->transpose() * solved).norm() * vx::kDegPerRad;
    // The list has one entry more than the span, so its ends lie `span` steps apart. With a span
    // of 5 and 0.01 s a sample, a change from 0° to 3° is 3 / 0.05 = 60 °/s.
    if (std::isfinite(angles.front())) report.mismatch_rate = std::abs(angles.back() - angles.front()) / (span * dt);
  }

  /// The acceleration that is not gravity, and not shared with the transmitter.
  double excess_acceleration_g() {
    // Comes before the early return so that the receiver's average also advances without a
    // transmitter IMU.
    const Vector3d rx_deviation = deviation_from_average(state.acc_average_g, imu.rx.acc_g);
    if (!imu.tx) return std::abs(imu.rx.acc_g.norm() - 1);
    return (rx_deviation - deviation_from_average(state.tx_acc_average_g, imu.tx->acc_g)).norm();
  }

  void follow_position() {
    const double acc_g = std::max(excess_acceleration_g() - settings.acc_dead_band_g, 0.0);
    const double rate_dps = std::max(motion.rel_rate_rps * vx::kDegPerRad - settings.rate_dead_band_dps, 0.0);
    const double max_step_m =
        (settings.ref_slew_mm + settings.ref_slew_acc_gain * acc_g + settings.ref_slew_rate_gain * rate_dps) /
        vx::kMmPerM;

    const Vector3d from = state.position_reference.value_or(input.position);
    const Vector3d ahead = input.position - from;
    // The reference chases the solved position by a limited step, which grows with acceleration
    // and turning. With a limit of 2 mm and a position 10 mm ahead, it moves 2 mm and the jump is
    // 8 mm; motion within the limit leaves no jump.
    state.position_reference =
        ahead.norm() > max_step_m ? Vector3d(from + max_step_m * ahead.normalized()) : input.position;
    state.jump_dist_m = (input.position - *state.position_reference).norm();
  }

  bool turns_slowly() const { return motion.rel_rate_rps < settings.slow_rate_dps * vx::kRadPerDeg; }

  void count_runs() {
    // The raw error feeds the ring, and the corrected one the run of slow samples. A sample
    // without a pose ends both.
    const bool high = is_known(input.error) && input.error > report.error_threshold;
    const bool high_when_corrected =
        is_known(report.corrected_error) && report.corrected_error >= report.error_threshold;
    extend_or_end(state.high_error_count, input.valid && high);
    extend_or_end(state.err_count, input.valid && high_when_corrected && turns_slowly());
    extend_or_end(state.invalid_count, !input.valid);
  }

  bool error_ring_full() const {
    // The lower bound of 1 keeps a setting of 0 from making the ring full without a single high
    // error.
    return switches.error_ring && state.high_error_count >= std::max(settings.ring_b_frames, 1);
  }

  bool indicated() const {
    // At 100 Hz a window of 0.05 s is 5 samples, and one of 0.01 s is raised to 3.
    const long window = std::max(3L, config.samples_in(settings.indicator_window_s));
    const bool missing_pose = switches.missing_pose && state.invalid_count >= window;
    const bool saturated = (imu.rx.gyro_dps.array().abs() >= settings.gyro_saturation_dps).any();
    // A gyroscope at its limit no longer tells the true rate, so the indicators below, which lean
    // on it, are passed over.
    if (saturated || !input.valid) return missing_pose;

    const bool slow_high_error = switches.slow_high_error && state.err_count >= window;
    const bool fast_jump =
        switches.fast_jump && !turns_slowly() && state.jump_dist_m > settings.fast_jump_mm / vx::kMmPerM;
    const bool rotation_mismatch = switches.rotation_mismatch && report.mismatch_rate >= report.mismatch_threshold;
    return slow_high_error || error_ring_full() || fast_jump || rotation_mismatch;
  }

  void try_to_enter() {
    extend_or_end(state.enter_count, indicated());
    // The ring is asked directly as well, so it enters without waiting for `enter_frames`, even
    // when a saturated gyroscope mutes `indicated`.
    if (!error_ring_full() && state.enter_count < settings.enter_frames) return;
    state.disturbed = true;
    state.exit_count = 0;
  }

  void try_to_leave() {
    constexpr double kMinThreshold = 1e-9;
    const double ratio = input.error / report.error_threshold;
    // With a threshold of 0.1 and an exit ratio of 0.8, only errors below 0.08 count towards
    // leaving. An error between the two limits neither extends the ring nor ends the disturbance.
    const bool fits = report.error_threshold > kMinThreshold && std::isfinite(ratio) && ratio < settings.exit_ratio;
    extend_or_end(state.exit_count, input.valid && fits && !indicated());
    if (state.exit_count < settings.exit_frames) return;
    state.disturbed = false;
    state.enter_count = 0;
  }
};

}  // namespace

DisturbanceReport update_disturbance(DisturbanceState& state, const ChannelEstimatorConfig& config,
                                     const IndicatorSwitches& switches, const EstimatorPoseInput& input,
                                     const ImuReadings& imu, const std::optional<PredictedMotion>& motion) {
  // A mismatch rate of 0 against an infinite threshold can't indicate anything, which is what
  // holds until the gyroscopes have been compared.
  DisturbanceReport report{.error = input.error,
                           .error_threshold = update_error_threshold(state, config.disturbance, imu.rx),
                           .corrected_error = input.error,
                           .mismatch_rate = 0,
                           .mismatch_threshold = INFINITY};
  if (motion) Examination{state, report, config, switches, input, imu, *motion}.run();
  return report;
}

}  // namespace velmora_magsensor
