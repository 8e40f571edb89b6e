// Postures and ready-made motions. Every motion goes on for ever.
#pragma once

#include <functional>

#include "sim/hand.h"

namespace vx_sim {

/// The posture at a time in seconds since the motion began.
using Motion = std::function<Posture(double)>;

/// A sine, within ±1.
double wave(double time_s, double period_s);
/// From 0 to 1 and back in every period, at rest at both ends.
double there_and_back(double time_s, double period_s);
/// From rest at 0 to rest at 1, where it stays.
double ease(double time_s, double duration_s);

/// From the flat hand at 0 to a closed fist at 1.
Posture curled(double share);

/// Slightly curled.
Posture relaxed();

/// The tips of the thumb and of `finger` that far apart, the other fingers relaxed. Throws when they cannot reach.
Posture pinch(const HandGeometry& hand, int finger, double gap_mm = 0.0);

Motion hold(const Posture& posture);

/// To `to` and back in every period, at rest at both ends.
Motion swing(const Posture& from, const Posture& to, double period_s);

/// Every finger curls and stretches, each at a pace of its own near `period_s`, and the wrist bends. Starts relaxed.
Motion flexing_fingers(double period_s = 2.0);

/// The same motion while the whole hand turns about all three axes, by up to about `amplitude_deg` about each.
Motion turning(Motion motion, double amplitude_deg = 30.0, double period_s = 3.0);

/// Thumb and finger close to `gap_mm` apart in the first half second and stay there.
Motion near_pinch(const HandGeometry& hand, int finger, double gap_mm = 8.0);

}  // namespace vx_sim
