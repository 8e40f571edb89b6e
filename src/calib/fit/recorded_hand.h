// How well a hand calibration explains the eight recorded gestures.
//
// A few frames are drawn from each recording. For a candidate hand, every frame is solved with all five fingers free,
// and the score is what remains: the weighted squares by which the model's coils miss the measured ones, plus, in the
// engaged frames of the pinches, those by which the two fingertips miss each other beyond contact (see
// calib/fit/pinch_gap.h). The lower the score, the better the hand explains what was recorded; two hands are compared
// on the same frames.
//
// The frames may be solved with the calibration's own joint priors, which a fit is made with, or with those priors
// weakened a thousandfold: then the angles follow the coils, and the score ranks hands by how well they meet the coils
// rather than by how near their angles lie to the priors' idea of a hand. That is the score that judges.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "calib/data/calib_ik_config.h"
#include "calib/data/hand_seed.h"
#include "calib/data/session.h"
#include "calib/fit/joint_table.h"

namespace vx_calib {

/// The frames drawn from one recording, as recorded: relative to the transmitter, in the model's axes.
struct GestureSample {
  CoilFrames frames;
  JointVector start_q = JointVector::Zero();  ///< Where the first frame's solve starts; the others follow on.
  std::optional<int> pinch_partner;           ///< The finger whose tip touches the thumb's throughout.
};

using GestureSamples = std::vector<GestureSample>;

/// The eight recordings in the order of the gestures: open hand, fist, repeated fist, thumb motion, then the pinches
/// with the index, middle, ring and little finger. A calibration without the pinch fit has no pinches: they are null.
using EightSessions = std::array<const CalibSession*, 8>;

/// Which frames of a recording are drawn: spread evenly, or halfway between two of those.
enum class FrameDraw { kSpread, kBetween };

/// A few frames of each that is there: spread over the still recordings, and over the stretch of the others that the
/// stages fit. Those drawn `kBetween` are none of those drawn `kSpread`, so a hand fitted on the ones can be judged on
/// the others.
GestureSamples sample_gestures(const EightSessions& sessions, const CalibIkConfig& config,
                               FrameDraw draw = FrameDraw::kSpread);

/// The hand's geometry and the joint angles that explain the samples with it, a table for each sample.
struct RecordedHandFit {
  double score = 0.0;  ///< Per frame.
  std::vector<JointTable> q_tables;
};

/// How the frames' joint angles are found.
enum class AnglePriors { kCalibration, kWeak };

/// Solves every frame for `hand` as a whole profile: its base transform, coil offsets and transmitter biases.
RecordedHandFit explain_recordings(const HandSeed& hand, const GestureSamples& samples, const CalibIkConfig& config,
                                   std::string_view urdf_uri, AnglePriors priors = AnglePriors::kCalibration);

/// The score that judges a hand: by the coils, its angles solved with weak priors.
double coil_score(const HandSeed& hand, const GestureSamples& samples, const CalibIkConfig& config,
                  std::string_view urdf_uri);

/// The weight of a pinch's fingertip gap: that of a coil position, since the two tips are as good as measured.
double tip_gap_weight(const CalibIkConfig& config);

}  // namespace vx_calib
