/*
 * Turns one frame of couplings and IMU data into a Measurement. measure() buffers samples until
 * the coil is acquired and from then on updates the tracker. After that the field is judged, and
 * place() decides which of two mirrored positions is the real one. When it turns the tracker over,
 * the solution, the solver and both estimators move together. Guard level and gyro biases are kept
 * outside the tracker and written into it again when needed.
 */
#include "magsensor/runtime/fused_tracking.h"

#include "magsensor/runtime/hemisphere.h"

namespace velmora_magsensor {
namespace {

using Eigen::Vector3d;

ChannelTrackerSettings tracker_settings(int channel, vx::Hand hand) {
  return {.reacquire_on_loss = true,
          .reacquire_cooldown_frames = 120,
          .throttle_when_lost = true,
          .lost_retry_interval = 25,
          .channel = channel,
          .hand = hand};
}

ImuSample sample_of(const ImuBlock& block, const std::optional<Vector3d>& zero_bias_dps = std::nullopt) {
  return {block.acc_g, block.gyro_dps - zero_bias_dps.value_or(Vector3d::Zero())};
}

}  // namespace

FusedTracking::FusedTracking(int channel, vx::Hand hand, const ChannelModelParams& model, ImuStage& imus,
                             StatusLog& log)
    : channel_(channel), hand_(hand), imus_(imus), orientation_(channel, imus, log) {
  tracker_.params = model;
  tracker_.settings = tracker_settings(channel, hand);
  // The rate and the settings have to be in place before the estimator config is made from them. A
  // model without a positive rate leaves the tracker's own.
  if (model.imu_rate_hz > 0) tracker_.estimator_rate_hz = model.imu_rate_hz;
  tracker_.config =
      make_estimator_config(model, tracker_.settings.use_imu, tracker_.calibration_path, tracker_.estimator_rate_hz);
}

std::optional<Measurement> FusedTracking::measure(const FrameInput& input, SearchBudget& budget,
                                                  const PositionStore& positions, bool was_interfered) {
  if (tracker_.acquired) {
    tracker_.hint_mm = positions.last_position();
    track(input, budget);
  } else if (!acquire(input, budget)) {
    return std::nullopt;
  }
  orientation_.detect_mag_interference(tracker_.last);
  const bool interference_ended = was_interfered && !tracker_.last.interference;
  // Only the first undisturbed frame after a disturbed output resumes at the last position. If
  // none is stored, anatomy decides as usual.
  return place(interference_ended ? positions.last_position() : std::nullopt);
}

void FusedTracking::setGuardLevel(GuardLevel level) {
  guard_level_ = level;
  applyGuardLevelToEstimators();
  orientation_.enable_interference_check(level == GuardLevel::kStrict);
}

void FusedTracking::applyGuardLevelToEstimators() {
  // The switches are assigned as a whole, so those not named here go back to their defaults.
  tracker_.estimator.indicators =
      tracker_.estimator_refined.indicators = {.fast_jump = guard_level_ == GuardLevel::kStrict};
}

bool FusedTracking::acquire(const FrameInput& input, SearchBudget& budget) {
  // Acquisition gets the raw gyro rates; the zero bias is subtracted only in track().
  acquisition_.add(input.coupling[channel_], sample_of(input.imu[channel_]), sample_of(input.imu[kTxImu]),
                   input.time.device_counter);
  if (!acquisition_.try_acquire(tracker_, budget)) return false;
  applyGuardLevelToEstimators();  // Acquiring has switched every indicator on.
  return true;
}

void FusedTracking::track(const FrameInput& input, SearchBudget& budget) {
  applyGyroBiasesToChannels();
  const ImuSample rx = sample_of(input.imu[channel_], tracker_.gyro_zero_bias_rx);
  const ImuSample tx = sample_of(input.imu[kTxImu], tracker_.gyro_zero_bias_tx);

  // The budget is shared by the channels of a frame. Once one tracker has run its anchor check,
  // those updated later are not allowed theirs.
  tracker_.anchor_check_allowed = budget.loss_recovery;
  tracker_.update(input.coupling[channel_], rx, imu_sample_valid(tx) ? std::optional(tx) : std::nullopt,
                  static_cast<int32_t>(input.time.frame));
  if (tracker_.anchor_check_ran) budget.loss_recovery = false;
}

void FusedTracking::applyGyroBiasesToChannels() {
  tracker_.gyro_zero_bias_rx = imus_.zero_bias_dps(channel_);
  tracker_.gyro_zero_bias_tx = imus_.zero_bias_dps(kTxImu);
}

/// Chooses the hemisphere: by anatomy, or after interference by where the channel was last thought to be.
Measurement FusedTracking::place(const std::optional<Vector3d>& resume_at_mm) {
  using Quality = Measurement::Quality;
  const ChannelSolution& solution = tracker_.last;
  const Vector3d& fused_mm = solution.fused_output.position;
  // A fused pose without a valid solve passes both checks and can still be usable; position_mm is
  // then empty.
  if (!solution.track_valid && !solution.fused.initialised) return {solution, Quality::kNoPose};
  if (!solution.fused.initialised || !fused_mm.allFinite()) return {solution, Quality::kUnusable};

  const bool wrong =
      resume_at_mm ? mirror_image_is_nearer(*resume_at_mm) : in_wrong_hemisphere(channel_, hand_, fused_mm);
  const bool flipped = wrong && turn_over();
  // fused_mm refers into the solution that turn_over() moves, so after a flip this tests the new
  // position. A copy would test the old one.
  if ((flipped || resume_at_mm) && !mirror_image_usable(channel_, hand_, fused_mm))
    return {solution, Quality::kUnusable};

  if (resume_at_mm) tracker_.reseat(*resume_at_mm);
  return {solution, Quality::kUsable, solved_position_mm(flipped), resume_at_mm.has_value()};
}

bool FusedTracking::mirror_image_is_nearer(const Vector3d& position_mm) const {
  constexpr double kMarginMm = 3.0;
  const ChannelSolution& solution = tracker_.last;
  // Negated before the transform, because the mirror symmetry is about the transmitter and not
  // about the origin of the output frame.
  const Vector3d mirrored_mm = point_to_output_mm(tracker_.params.T_pos_rigid, -solution.fused.position);
  // The margin keeps near ties from flipping: with the mirror image 10 mm away, a fused position
  // at 12 mm stays (13 is not below 12), while one at 16 mm is turned over.
  return (mirrored_mm - position_mm).norm() + kMarginMm < (solution.fused_output.position - position_mm).norm();
}

/// Moves the frame's solution, the solver and the estimators to the other hemisphere.
bool FusedTracking::turn_over() {
  const std::optional<Vector3d> mirrored_m =
      channel_output_pose_mm(tracker_.last, tracker_.params.T_pos_rigid, tracker_.params.R_att_rigid);
  // Without a mirrored position the solver and the estimators are left alone, so they cannot end
  // up in opposite hemispheres.
  if (!mirrored_m) return false;
  reset_track_quality(tracker_.solver, *mirrored_m);
  flip_hemisphere(tracker_.estimator);
  flip_hemisphere(tracker_.estimator_refined);
  return true;
}

std::optional<Vector3d> FusedTracking::solved_position_mm(bool mirrored) const {
  const ChannelSolution& solution = tracker_.last;
  if (!solution.track_valid || !solution.track_output.position.allFinite()) return std::nullopt;
  return mirrored ? point_to_output_mm(tracker_.params.T_pos_rigid, -solution.track.position)
                  : solution.track_output.position;
}

}  // namespace velmora_magsensor
