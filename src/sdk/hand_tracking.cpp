/*
 * Takes a frame through gating, the axis map and the solver, and caches both the solver's input
 * and the host's record. `track` sets the disturbed fingers before it polls the tracker, so that
 * they count in the same solve. `repeat` and `compute_forearm_root` work from what `track` cached,
 * and the forearm call refuses until there has been a frame. Swapping the tracker keeps that cache
 * but starts the gates afresh.
 */
#include "sdk/hand_tracking.h"

#include <algorithm>

#include "sdk/output_records.h"

namespace vx {
namespace {

using vx_ik::IkStatus;

// An invalid coil has its pose converted like the others; only `valid` tells the solver apart
// which to use.
vx_ik::CoilSample make_coil_sample(const MagBridgeCoil& coil, const vx_ik::AxisMap& axis_map) {
  const Pose in_model_axes = axis_map.apply_recorded({coil.pos_mm, coil.quat});
  vx_ik::CoilSample sample;
  store_pose(in_model_axes, sample.position, sample.orientation);
  sample.valid = coil.valid;
  return sample;
}

vx_sdk_frame_status frame_status(IkStatus status) {
  // A repeated frame counts as new because `track` rebuilds the record with this frame's time and
  // number all the same.
  if (status == IkStatus::kOk || status == IkStatus::kRepeatedFrame) return VX_SDK_FRAME_NEW;
  return status == IkStatus::kNoValidFinger ? VX_SDK_FRAME_NO_COILS : VX_SDK_FRAME_UNUSABLE;
}

}  // namespace

HandTracking::HandTracking(Hand hand, const vx_ik::AxisMap& axis_map, std::unique_ptr<vx_ik::IkTracker> tracker)
    : hand_(hand), axis_map_(axis_map), cached_hand_frame_(initial_hand_frame()) {
  // The first tracker takes the same way in as a later one, so its thresholds are adopted too. It
  // must not be null.
  replace_tracker(std::move(tracker));
}

const vx_sdk_hand_frame& HandTracking::track(const MagBridgeFrame& frame) {
  if (gating_enabled_) gate_fingers(frame);
  cached_input_ = make_input(frame);
  const IkStatus status = tracker_->poll(*cached_input_).status;
  // The links are read whatever the status, so a failed solve also yields a full record, and the
  // host has to go by its status.
  cached_hand_frame_ = make_hand_frame(frame, frame_status(status), tracker_->get_finger_frames(), hand_);
  return cached_hand_frame_;
}

const vx_sdk_hand_frame& HandTracking::repeat() {
  // Overwrites the status for good: time, number and poses stay, but a forearm record made after
  // this says unchanged too.
  cached_hand_frame_.status = VX_SDK_FRAME_UNCHANGED;
  return cached_hand_frame_;
}

vx_sdk_result HandTracking::compute_forearm_root(vx_sdk_forearm_frame& out) {
  if (!cached_input_) return VX_SDK_WRONG_STATE;
  const std::optional<Pose> measured = tracker_->get_forearm_pose(*cached_input_);
  if (measured) {
    vx_ik::LinkPose in_palm;
    // On failure the forearm held from before is left as it was.
    if (tracker_->to_palm_frame({&*measured, 1}, {&in_palm, 1}) != IkStatus::kOk) return VX_SDK_TRACKER_FAILED;
    held_forearm_ = to_output_axes(in_palm, hand_);
  }
  if (!held_forearm_) return VX_SDK_WRONG_STATE;
  // Both poses are in the output axes by now, as `make_forearm_frame` needs to combine them.
  out = make_forearm_frame(cached_hand_frame_, *held_forearm_, measured.has_value());
  return VX_SDK_OK;
}

void HandTracking::set_gating_enabled(bool enabled) {
  gating_enabled_ = enabled;
  if (enabled) return;
  gating_ = {};
  // With gating off, `track` no longer sends flags, so a finger left marked would stay so in the
  // tracker.
  mark_disturbed({});
}

bool HandTracking::set_pinch_enabled(bool on) {
  if (tracker_->set_pinch_enabled(on) != IkStatus::kOk) return false;
  // Remembered only once the tracker has accepted it, so `prepare` passes on no setting that was
  // refused.
  pinch_setting_ = on;
  return true;
}

bool HandTracking::prepare(vx_ik::IkTracker& successor) const {
  return !pinch_setting_ || successor.set_pinch_enabled(*pinch_setting_) == IkStatus::kOk;
}

void HandTracking::replace_tracker(std::unique_ptr<vx_ik::IkTracker> successor) {
  tracker_ = std::move(successor);
  gate_settings_.adopt(tracker_->get_disturb_thresholds());
  gating_ = {};
}

void HandTracking::gate_fingers(const MagBridgeFrame& frame) {
  PerFinger<float> confidence{};
  // The coil at an index belongs to the finger of the same index.
  for (int finger = 0; finger < kFingerCount; ++finger) confidence[finger] = frame.coils[finger].confidence;
  mark_disturbed(gating_.update(frame.time_ns, confidence, gate_settings_));
}

void HandTracking::mark_disturbed(const PerFinger<bool>& disturbed) {
  for (int finger = 0; finger < kFingerCount; ++finger) tracker_->set_finger_disturb(finger, disturbed[finger]);
}

vx_ik::IkTrackerInput HandTracking::make_input(const MagBridgeFrame& frame) const {
  vx_ik::IkTrackerInput input;
  input.hand = hand_ == Hand::kLeft ? 0 : 1;
  input.timestamp_ns = frame.time_ns;
  input.frame_id = frame.device_seq;
  std::ranges::transform(frame.coils, input.coils.begin(),
                         [&](const MagBridgeCoil& coil) { return make_coil_sample(coil, axis_map_); });
  return input;
}

}  // namespace vx
