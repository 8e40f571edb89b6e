/*
 * Checks positions in the output frame against limits for each kind of channel: the sign of y for
 * the wrist, a plausibility test for the thumb, y and z for the rest.
 */
#include "magsensor/runtime/hemisphere.h"

#include "magsensor/field/pose_record.h"

namespace velmora_magsensor {

bool in_wrong_hemisphere(int channel, vx::Hand hand, const Eigen::Vector3d& position_mm) {
  constexpr double kFingersRiseBeyondYMm = 10.0;
  constexpr double kFingersRearmostYMm = -70.0;
  if (channel == vx::kWrist) return position_mm.y() >= 0;
  if (channel == vx::kThumb) return !coil_position_plausible(position_mm, hand);
  // With z = 3, y = 5 is wrong and y = 20 is not; y = -80 is wrong for any z.
  return (position_mm.y() < kFingersRiseBeyondYMm && position_mm.z() > 0) || position_mm.y() < kFingersRearmostYMm;
}

bool mirror_image_usable(int channel, vx::Hand hand, const Eigen::Vector3d& mirrored_mm) {
  return channel == vx::kThumb ? coil_position_plausible(mirrored_mm, hand) : mirrored_mm.allFinite();
}

}  // namespace velmora_magsensor
