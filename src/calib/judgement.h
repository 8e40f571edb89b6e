// Which hand a calibration writes: the one that meets the recorded coils best.
//
// The stages' hand, its joint refinement, the default hand with its bones fitted, the default hand and the profile that
// the glove already has are scored alike by the coils (see `coil_score`), on frames that the joint refinements did not
// use, and the lowest score is kept. So a calibration never leaves the wearer with a hand that meets the coils worse
// than one it could have kept, and a wearer whom the default already fits is given the default, not asked to record
// again.
#pragma once

#include <span>
#include <string_view>

#include "calib/data/hand_seed.h"
#include "calib/fit/recorded_hand.h"
#include "calib/report.h"

namespace vx_calib {

struct Candidate {
  CandidateHand which;
  HandSeed hand;
};

/// The scores of every candidate, each of its own kind, and which one is kept: the lowest, an equal score keeping the
/// earlier. Not `made` when there is no candidate or none scores a number.
CalibReport::Judgement judge_hands(std::span<const Candidate> candidates, const GestureSamples& unseen,
                                   const CalibIkConfig& config, std::string_view urdf_uri);

}  // namespace vx_calib
