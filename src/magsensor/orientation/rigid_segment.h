// Keeps a disturbed finger's attitude still while the finger moves as one body with the hand.
//
// Its true relative attitude is then constant, whereas the IMUs' would wobble with any error of heading. So the output
// is frozen for the length of the segment, and afterwards blends back to the live IMU attitude.
#pragma once

#include <optional>

#include "magsensor/orientation/imu_attitude.h"

namespace velmora_magsensor {

class RigidSegmentState {
 public:
  /// Starts and ends segments; true when one has just ended. Repeating the call within a frame changes nothing.
  bool follow(bool rigid, const ImuAttitude& live);

  /// The attitude of the running segment.
  std::optional<Eigen::Quaterniond> frozen() const { return active_ ? start_ : std::nullopt; }

  /// The attitude for one frame of output: frozen, blending or live. Empty when there is none. A segment that has begun
  /// in the middle of a blend freezes `current_output`.
  std::optional<Eigen::Quaterniond> next_output(const ImuAttitude& live, const Eigen::Quaterniond& current_output);

 private:
  void capture_imu_attitude_offset(const Eigen::Quaterniond& current_output);

  bool active_ = false;
  std::optional<Eigen::Quaterniond> start_;  ///< Of the running segment, or of the last one.
  int blend_frames_left_ = 0;                ///< Of the blend away from `start_`.
};

}  // namespace velmora_magsensor
