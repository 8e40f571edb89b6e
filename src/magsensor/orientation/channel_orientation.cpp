/*
 * Routes each frame of one channel between magnetic heading calibration and blind heading search.
 * The interference verdict is handed to the heading calibration first, because its settled state
 * decides whether the clean path does anything. Disturbed frames feed the rigid segment and the
 * blind samples, and the first settled frame uses up and clears both. Whichever way the filter is
 * turned, the attitude held by the IMU stage is refreshed afterwards. Attitudes put out from a
 * segment or fed to prediction also pass through the guard's correction.
 */
#include "magsensor/orientation/channel_orientation.h"

#include "geometry/rotation.h"

namespace velmora_magsensor {

using Eigen::Quaterniond;

std::optional<Quaterniond> magnetic_attitude(const ChannelSolution& solution) {
  if (!solution.track_valid || !solution.track_output.quat.coeffs().allFinite()) return std::nullopt;
  return solution.track_output.quat;
}

void ChannelOrientation::enable_interference_check(bool enabled) {
  if (!enabled) {
    interference_check_.reset();
  } else if (!interference_check_) {
    // Only a check that is off is created anew; enabling one that already runs keeps its state.
    interference_check_.emplace();
  }
}

void ChannelOrientation::detect_mag_interference(ChannelSolution& solution) {
  const OrientationFilterBank& bank = imus_.bank();
  // The check can only raise the flag. Interference that was already set in the solution stays
  // set, even with the check disabled.
  if (interference_check_ &&
      interference_check_->vqfInterferenceCheck(magnetic_attitude(solution), bank.quat6D(channel_),
                                                bank.alignment(channel_), imus_.rates(channel_)))
    solution.interference = true;
  // Has to follow the verdict above, since it compares this frame's flag with the previous one to
  // tell whether the field is settled.
  heading_.begin_frame(solution.interference);
}

void ChannelOrientation::autoHeadingCalibrate(const ChannelSolution& solution, uint32_t frame) {
  // The first clean frame after a disturbance still counts as a change. If frame 10 is disturbed
  // and 11 and 12 are clean, the code below first runs in frame 12.
  if (!heading_.field_settled()) return;

  // The disturbance is over, and this is the last chance for what was gathered during it.
  if (blind_yaw_.solveBlindYaw(frame, imus_.bank(), channel_, log_at(frame))) adopt_blind_heading();
  // Cleared whether or not the solve succeeded, so that samples from one disturbance are not mixed
  // with those of the next.
  blind_yaw_.clear();
  segment_ = {};

  const HeadingSampleContext sample = {.magnetic = magnetic_attitude(solution),
                                       .error = solution.fused.error,
                                       .error_threshold = solution.fused.error_threshold,
                                       .rates = imus_.rates(channel_)};
  heading_.calibrate(sample, imus_.bank(), channel_, log_at(frame));
  // The calibration may just have turned the filter, and `imu_attitude` would otherwise still show
  // the old heading.
  imus_.refresh_attitude(channel_);
}

void ChannelOrientation::attitudeGuard(const ChannelSolution& solution, const std::optional<Quaterniond>& last_output,
                                       uint32_t frame) {
  const GuardInput input = {.magnetic = magnetic_attitude(solution),
                            .imu = imu_attitude().valid ? std::optional(imu_attitude().quat) : std::nullopt,
                            .last_output = last_output,
                            .interfered = solution.interference,
                            .error = solution.fused.error,
                            .rate_dps = imus_.rates(channel_).rx.dps().norm()};
  guard_.attitudeGuard(input, log_at(frame));
}

void ChannelOrientation::accumulateBlindYaw(uint32_t frame) {
  OrientationFilterBank& bank = imus_.bank();
  const AutoCalState& motion = bank.autoCal(channel_);
  // Followed in every call, before the early return below, so that the end of a segment is noticed
  // even when the motion is no longer rigid.
  const bool segment_ended = segment_.follow(motion.rigid(), imu_attitude());
  if (segment_ended && blind_yaw_.finish_segment(frame, bank, channel_, log_at(frame))) adopt_blind_heading();
  // Segments go by `rigid`, but samples are taken only under `strongly_rigid`. A sample added here
  // comes after this frame's solve and counts towards a later one.
  if (!motion.strongly_rigid()) return;

  const ChannelRates rates = imus_.rates(channel_);
  if (const std::optional<ImuPair> imus = bank.quat6D(channel_))
    blind_yaw_.add({*imus, rates.rx.dps(), rates.tx.dps(), frame});
}

std::optional<Quaterniond> ChannelOrientation::imuAttitudeOutput(const Quaterniond& current_output, uint32_t frame) {
  accumulateBlindYaw(frame);
  return segment_output(current_output, imu_attitude());
}

std::optional<Quaterniond> ChannelOrientation::replayed_attitude_output(const Quaterniond& current_output,
                                                                        const ImuAttitude& recorded) {
  // The result is dropped on purpose of replay: a segment that ends here starts no heading search.
  segment_.follow(imus_.bank().autoCal(channel_).rigid(), recorded);
  return segment_output(current_output, recorded);
}

Quaterniond ChannelOrientation::attitude_for_prediction() const {
  // The segment's frozen attitude, where there is one, takes precedence over the live one.
  return apply_heading_correction(segment_.frozen().value_or(imu_attitude().quat));
}

void ChannelOrientation::log_headings(const ChannelSolution& solution, uint32_t frame) const {
  const ChannelLog log = log_at(frame);
  if (!log.enabled()) return;
  const Quaterniond& magnetic = solution.track_output.quat;
  const ImuAttitude imu = imus_.bank().relativeAttitude(channel_);
  const HeadingStepResult& step = heading_.result();
  // `allow_vqf_correction` shows whether a full window was evaluated in this frame, and
  // `bootstrap_mode` whether the first alignment is still pending.
  log.write(Repeat::kNextFrame,
            "磁航向={:.2f} VQF航向={:.2f} 修正={:.3f} 累计={:.3f} rho={:.4f} mag_interference={:d} "
            "allow_vqf_correction={:d} bootstrap_mode={:d} 窗={}",
            magnetic.coeffs().allFinite() ? heading_of_deg(vx::normalized_or_identity(magnetic)) : NAN,
            imu.valid ? heading_of_deg(imu.quat) : NAN, step.step_deg, step.total_deg, solution.fused.error,
            solution.interference, step.updated, heading_.pending(), heading_.window_count());
}

void ChannelOrientation::adopt_blind_heading() {
  // With the heading found blindly, the magnetic calibration goes on in small drift steps instead
  // of a large first one.
  heading_.skip_first_alignment();
  imus_.refresh_attitude(channel_);
}

std::optional<Quaterniond> ChannelOrientation::segment_output(const Quaterniond& current_output,
                                                              const ImuAttitude& imu) {
  const std::optional<Quaterniond> attitude = segment_.next_output(imu, current_output);
  return attitude ? std::optional(apply_heading_correction(*attitude)) : std::nullopt;
}

}  // namespace velmora_magsensor
