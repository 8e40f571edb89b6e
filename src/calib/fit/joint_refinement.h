// The last fit of a calibration: all that the stages found, fitted again together over every recorded gesture.
//
// Each stage fits its part of the hand on its own recording, with the rest held where the stages before left it. Here
// the scale and bone ratios of all five fingers, the knuckles of the four, the pinch fit's transmitter biases and coil
// shifts, and the transmitter's position are fitted at once, with the joint angles of every sampled frame, by one
// least-squares problem. The angles of a frame touch no other frame, and a finger's no other finger's but where a
// pinch's fingertips meet, so they are eliminated finger by finger (a Schur complement) and only the few hand values
// are solved together. The coils' rotation offsets and the transmitter's attitude stay as the stages found them:
// refitting the offsets here gained a few hundredths of a millimetre at the fingertips, and the attitude, which the
// recordings hardly show, traded the thumb's accuracy for the fingers'. Where there are no pinches, the pinch fit's
// corrections have nothing to be fitted by and stay as they are: a calibration may be finished without them.
//
// The refined hand keeps to the limits that a hand calibration's text is read within, and to the pinch fit's own, so
// that the hand fitted and scored here is the one written.
//
// Priors keep what the recordings cannot tell where the stages put it: a finger's scale near the staged one, its
// knuckle and the transmitter near theirs, the pinch corrections near the seed's, which describe the glove, and the
// split of a finger's length among its bones near the seed's, which only the pinches, where the fingertips meet, can
// move far. The weights are the calibration configuration's: `w_s`, `w_ratio` and `w_geom` of [outer], the latter per
// centimetre of a move.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "calib/fit/recorded_hand.h"

namespace vx_calib {

/// How the refinement's one solve ended, in the solver's own terms.
struct RefinementOutcome {
  std::optional<HandSeed> hand = {};  ///< Empty where the solve gave no usable solution.
  std::string termination = {};       ///< As the solver names it: "CONVERGENCE", "NO_CONVERGENCE", "FAILURE"...
  int iterations = 0;
  double initial_cost = 0.0;  ///< The solver's own: half the sum of squares of every residual.
  double final_cost = 0.0;
  std::string failure = {};  ///< The solver's message, where there is no hand.
};

/// What a refinement fits again: all the values above, or only the bones of the five fingers, which the coils tell
/// best, with everything else held where the hand it starts from has it. The bones too start from that hand, except
/// that each finger's split among its bones starts within the limits that a refinement keeps it to. Where the
/// default hand's lies outside them, a fit of its bones alone writes a split that the default never had (measured:
/// the first bone 6 to 9% longer, the last 9 to 12% shorter), though each whole finger ends within 0.95% of the
/// wearer's, and the fingertips track as well as with the wearer's own calibration.
enum class RefinedValues { kAll, kBones };

/// `staged` refitted, starting from the angles in `start`, which has a table for each sample: with `kAll` its bones,
/// knuckles, transmitter position and, where there are pinches, pinch corrections, a coil's shift and a transmitter
/// bias drawn toward the seed's; with `kBones` its bones alone. The split prior takes its ratios from `seed`. Throws
/// where the geometry cannot be built.
RefinementOutcome refine_jointly(const HandSeed& staged, const HandSeed& seed, const GestureSamples& samples,
                                 const RecordedHandFit& start, const CalibIkConfig& config, std::string_view urdf_uri,
                                 RefinedValues refitted = RefinedValues::kAll);

}  // namespace vx_calib
