// From the reader's frames to the host's hand and forearm records: gating, axis map, inverse kinematics, output axes.
// It knows nothing of ports or threads.
#pragma once

#include <memory>
#include <optional>

#include "ik/model/axis_map.h"
#include "ik/tracker.h"
#include "link/bridge_frame.h"
#include "sdk/finger_gating.h"
#include "vx_sdk.h"

namespace vx {

class HandTracking {
 public:
  HandTracking(Hand hand, const vx_ik::AxisMap& axis_map, std::unique_ptr<vx_ik::IkTracker> tracker);

  /// Solves the hand in a new frame.
  const vx_sdk_hand_frame& track(const MagBridgeFrame& frame);

  /// The last record again, marked as unchanged.
  const vx_sdk_hand_frame& repeat();

  /// The last record relative to the wrist module, or to where that was when this call last found it tracked.
  vx_sdk_result compute_forearm_root(vx_sdk_forearm_frame& out);

  /// Switching off releases every finger at once.
  void set_gating_enabled(bool enabled);

  [[nodiscard]] bool set_pinch_enabled(bool on);
  bool pinch_enabled() const { return tracker_->get_pinch_enabled(); }

  // A tracker is replaced in two steps, so that all that can fail comes before anything has changed.

  /// Hands on the host's settings. False when the successor refuses them.
  [[nodiscard]] bool prepare(vx_ik::IkTracker& successor) const;
  void replace_tracker(std::unique_ptr<vx_ik::IkTracker> successor);

 private:
  void gate_fingers(const MagBridgeFrame& frame);
  void mark_disturbed(const PerFinger<bool>& disturbed);
  vx_ik::IkTrackerInput make_input(const MagBridgeFrame& frame) const;

  Hand hand_;
  vx_ik::AxisMap axis_map_;
  std::unique_ptr<vx_ik::IkTracker> tracker_;
  std::optional<bool> pinch_setting_;  ///< Until the host chooses, the tracker's own default holds.

  bool gating_enabled_ = true;
  GateSettings gate_settings_;
  FingerGating gating_;

  vx_sdk_hand_frame cached_hand_frame_;
  std::optional<vx_ik::IkTrackerInput> cached_input_;
  std::optional<Pose> held_forearm_;  ///< Relative to the palm, in the output axes.
};

}  // namespace vx
