/*
 * Once per frame, compares the magnetic attitude with the one the IMU predicts from a stored
 * reference pair, and switches the guard on or off from the result. Switching realigns the heading
 * correction, which then fades frame by frame. The reference is renewed only while the guard is
 * off and no correction is left, so a disturbed field or a blend in progress does not get into it.
 */
#include "magsensor/orientation/attitude_guard.h"

#include "geometry/rotation.h"
#include "magsensor/orientation/confidence.h"

namespace velmora_magsensor {
namespace {

// Shared by two tests that must not overlap: a frame below it may count as straying, and only one
// at or above it may renew the reference.
constexpr float kGoodConfidence = 0.9F;

}  // namespace

void AttitudeGuardState::attitudeGuard(const GuardInput& input, const ChannelLog& log) {
  const Observation now = observe(input);
  const bool was_active = active_;

  if (active_) {
    // While the correction left by a release is still active, neither branch runs, so the guard
    // cannot engage again in the middle of a blend.
    consider_releasing(input, now);
  } else if (!correction_.active()) {
    consider_engaging(input, now);
  }
  // Stored only after the decisions above, which need the pair of an earlier frame to measure the
  // jump.
  if (now.pair) previous_ = now.pair;

  // In the frame in which the guard engages, its correction acts in full.
  const bool just_engaged = active_ && !was_active;
  if (!active_ && !correction_.active()) renew_reference(now);
  if (!just_engaged) correction_.fade();

  if (active_ != was_active) {
    log.write(Repeat::kNextFrame, "姿态保护{} | 置信度={:.0f}% 磁偏差={:.1f}°", active_ ? "开始" : "结束",
              100.0 * now.confidence, now.deviation_deg.value_or(-1.0));
  }
}

AttitudeGuardState::Observation AttitudeGuardState::observe(const GuardInput& input) const {
  Observation now;
  now.confidence = input.interfered ? 0.0F : confidence_from_deviation(input.error);
  if (!input.magnetic || !input.imu) return now;
  now.pair = AttitudePair{vx::normalized_or_identity(*input.magnetic), vx::normalized_or_identity(*input.imu)};
  if (reference_) {
    // Applies the IMU's turn since the reference to the reference's magnetic attitude, so a
    // constant heading offset between the two cancels. In heading alone, with a reference of 40°
    // magnetic and 10° IMU, an IMU now at 30° predicts 60°; a magnetic 66° then deviates by 6°.
    const Eigen::Quaterniond expected = reference_->magnetic * reference_->imu.conjugate() * now.pair->imu;
    now.deviation_deg = vx::quat_angle_deg(expected, now.pair->magnetic);
  }
  return now;
}

void AttitudeGuardState::consider_engaging(const GuardInput& input, const Observation& now) {
  constexpr int kStrayFramesToEngage = 3;
  constexpr int kBlendFrames = 1;
  stray_frames_ = magnetic_attitude_strays(now, input.rate_dps) ? stray_frames_ + 1 : 0;
  if (!reference_ || !input.imu) return;
  // Reported interference engages at once, while straying has to last three frames in a row.
  if (!input.interfered && stray_frames_ < kStrayFramesToEngage) return;
  active_ = true;
  stray_frames_ = 0;
  correction_.align_heading(*input.imu, input.last_output, kBlendFrames);
}

void AttitudeGuardState::consider_releasing(const GuardInput& input, const Observation& now) {
  constexpr float kTrustedAboveConfidence = 0.92F;
  constexpr int kTrustedFramesToRelease = 60;
  constexpr int kBlendFrames = 4;
  // One frame without a magnetic attitude or with too little confidence restarts the count. The
  // limit is therefore only reached in a frame that has a magnetic attitude, which the dereference
  // below relies on.
  trusted_frames_ = input.magnetic && now.confidence > kTrustedAboveConfidence ? trusted_frames_ + 1 : 0;
  if (trusted_frames_ < kTrustedFramesToRelease) return;
  active_ = false;
  trusted_frames_ = 0;
  correction_.align_heading(*input.magnetic, input.last_output, kBlendFrames);
}

bool AttitudeGuardState::magnetic_attitude_strays(const Observation& now, double rate_dps) const {
  constexpr double kMinDeviationDeg = 5.0;
  constexpr double kMaxRateDps = 30.0;
  constexpr double kMinJumpDeg = 0.3;
  if (!now.deviation_deg || !previous_) return false;
  if (now.confidence >= kGoodConfidence || *now.deviation_deg <= kMinDeviationDeg || rate_dps >= kMaxRateDps)
    return false;
  const double jump_deg = vx::quat_angle_deg(previous_->magnetic, now.pair->magnetic);
  // The magnetic attitude must have moved by itself: 0.4° against 0.1° for the IMU counts, 0.4°
  // against 0.5° does not.
  return jump_deg >= kMinJumpDeg && jump_deg > vx::quat_angle_deg(previous_->imu, now.pair->imu);
}

void AttitudeGuardState::renew_reference(const Observation& now) {
  constexpr double kMaxDeviationDeg = 3.0;
  // The first reference needs only good confidence. Later ones must also lie within 3° of the
  // prediction, so slow IMU drift is followed but a sudden offset is not adopted. With a pair and
  // a reference present, `observe` has always set the deviation.
  if (now.pair && now.confidence >= kGoodConfidence && (!reference_ || *now.deviation_deg <= kMaxDeviationDeg))
    reference_ = now.pair;
}

}  // namespace velmora_magsensor
