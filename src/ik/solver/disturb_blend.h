// How far one finger has passed from its normal weights to those for a magnetic disturbance.
//
// The blend rises to 1 within `enter_ms`. A disturbance that lasted that long is "latched", and its blend then needs
// `leave_ms` to fall back; after a shorter one it falls as fast as it rose.
#pragma once

#include <optional>

#include "ik/solver/ik_config.h"

namespace vx_ik {

class DisturbBlend {
 public:
  /// The blend follows at the next `advance`.
  void set_disturbed(bool disturbed) { disturbed_ = disturbed; }
  /// As last set, whatever the blend has reached.
  bool disturbed() const { return disturbed_; }

  /// A step longer than 0.1 s counts as 0.1 s, so that a pause of the host does not skip the blending.
  void advance(double dt_s, const DisturbConfig& config);

  double blend() const { return blend_; }
  double mix(double normal, double disturbed) const { return (1 - blend_) * normal + blend_ * disturbed; }

  /// From the normal fist pose (0) to the disturbed one (1); moves at its own pace.
  double fist_blend() const { return fist_blend_; }

  bool latched() const { return latched_; }

  /// Undisturbed, with the blend at 0 since before the last `advance`.
  bool released_settled() const { return released_settled_; }

  /// While the finger is held at the start of a disturbance: how much of that time has passed, 0 to 1.
  std::optional<double> entry_hold_progress(const DisturbConfig& config) const;

 private:
  bool disturbed_ = false;
  bool was_disturbed_ = false;
  bool latched_ = false;
  bool released_ = true;
  bool released_settled_ = true;
  double disturbed_for_s_ = 0;
  double blend_ = 0;
  double fist_blend_ = 0;
};

}  // namespace vx_ik
