#include "sim/gestures.h"

#include <algorithm>
#include <utility>

#include "geometry/rotation.h"

namespace vx_sim {
namespace {

/// On a table the heel of the hand lies higher than the knuckles: the palm slopes.
Posture on_table(const Habits& habits, Posture posture) {
  posture.attitude = Eigen::AngleAxisd(-habits.palm_slope_deg * vx::kRadPerDeg, Eigen::Vector3d::UnitX());
  return posture;
}

/// The fingers lie on the table, as the wearer rests them.
Posture open_hand(const Habits& habits) {
  Posture posture;
  for (int f = vx::kIndex; f < vx::kFingerCount; ++f) posture.fingers[f].proximal = -habits.palm_slope_deg;
  for (int f = 0; f < vx::kFingerCount; ++f) {
    for (const auto joint : kJoints) posture.fingers[f].*joint += habits.resting[f].*joint;
  }
  return on_table(habits, posture);
}

Posture fist(const Habits& habits) {
  Posture posture = curled(1.0);
  for (int f = 0; f < vx::kFingerCount; ++f) posture.fingers[f].abduction += habits.fist_spread_deg[f];
  return on_table(habits, posture);
}

/// The thumb sweeps from stretched out to across the palm, and lifts at another pace.
Motion sweeping_thumb(const Habits& habits) {
  return [open = open_hand(habits)](double time_s) {
    Posture posture = open;
    FingerAngles& thumb = posture.fingers[vx::kThumb];
    thumb = blend(FingerAngles{5, -10, 0, 0, 0}, FingerAngles{20, 30, 10, 55, 55}, there_and_back(time_s, 1.6));
    thumb.abduction += 20 * there_and_back(time_s, 2.3);
    return posture;
  };
}

}  // namespace

std::optional<Motion> gesture(const HandGeometry& hand, std::string_view name) {
  const auto* found = std::ranges::find(kGestureNames, name);
  if (found == kGestureNames.end()) return std::nullopt;
  const Habits& habits = hand.habits;
  switch (const int id = static_cast<int>(found - kGestureNames.begin()) + 1) {
    case 1:
      return hold(open_hand(habits));
    case 2:
      return hold(fist(habits));
    case 3:
      return swing(open_hand(habits), fist(habits), 1.6);
    case 4:
      return sweeping_thumb(habits);
    default:
      return hold(on_table(habits, pinch(hand, vx::kIndex + id - 5)));
  }
}

Motion shaky(Motion motion) {
  return [motion = std::move(motion)](double time_s) {
    Posture posture = motion(time_s);
    for (FingerAngles& finger : posture.fingers) finger.proximal -= 12 * there_and_back(time_s, 0.4);
    return posture;
  };
}

Motion unclosed_fist() { return hold(blend(open_hand({}), fist({}), 0.08)); }

HandGeometry with_misplaced_transmitter(HandGeometry hand) {
  hand.tx_position_mm.z() = 30.0;
  return hand;
}

}  // namespace vx_sim
