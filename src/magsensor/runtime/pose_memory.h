// The two poses that a channel falls back on when it has no fresh one: the hold pose, which is the last one put out,
// and the last valid pose, which is the last one measured. Time is the glove's millisecond counter.
#pragma once

#include <cstdint>
#include <optional>

#include "magsensor/runtime/runtime_frame.h"

namespace velmora_magsensor {

/// Says that the pose was not measured because the field is disturbed.
inline void mark_interfered(ChannelPose& pose) {
  pose.interference = true;
  pose.confidence = 0.0F;
}

class PoseMemory {
 public:
  /// Each ignores a pose that is not finite.
  void store_hold_pose(const ChannelPose& pose, uint32_t device_counter);
  void store_last_valid_pose(const ChannelPose& pose);

  /// Puts the hold pose out again, at rest, and marked as interference if `marked`; otherwise `out` keeps its flag and
  /// confidence. False, with nothing written, when there is none.
  bool hold_pose(ChannelPose& out, uint32_t device_counter, bool marked);

  /// Goes back to the last valid pose, if there is one, and then does the same.
  bool recall_last_valid_pose(ChannelPose& out, uint32_t device_counter, bool marked);

  /// Smoothed, in mm/s, for a step from the hold pose to `position_mm`. Zero when that is too old to tell.
  Eigen::Vector3d estimate_velocity(const Eigen::Vector3d& position_mm, uint32_t device_counter) const;

  const std::optional<ChannelPose>& held_pose() const { return held_pose_; }

 private:
  std::optional<ChannelPose> held_pose_;
  uint32_t hold_timestamp_ = 0;  ///< When it was last put out.
  std::optional<ChannelPose> last_valid_pose_;
};

}  // namespace velmora_magsensor
