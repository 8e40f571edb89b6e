/*
 * Scores a calibration against the known geometry of a simulated hand. The hand's gestures go
 * through the calibration engine, and a fresh tracker then follows one flexing motion with the
 * default calibration, the true one and, if the fit succeeds, the fitted one. A tally turns the
 * distances between tracked and true fingertips into root mean squares. The fitted text is also
 * parsed back, so that its bones and transmitter can be compared with the hand directly.
 */
#include "calib/support/wearer_figures.h"

#include <fmt/core.h>

#include <chrono>
#include <numeric>
#include <stdexcept>

#include "calib/staged_calib.h"
#include "calib/support/simulated_gestures.h"
#include "geometry/rotation.h"
#include "ik/tracker.h"
#include "sim/motions.h"
#include "sim/wearer.h"
#include "support/manual_clock.h"
#include "support/tracker_input.h"

namespace vx_test {
namespace {

using vx::kFingerCount;
using vx::kMmPerM;

FingertipErrors tracked_directly(std::string_view calibration, const vx_sim::HandGeometry& hand) {
  const int frames = static_cast<int>(kMotionS * vx_sim::kSampleRateHz);
  const vx_sim::Motion motion = vx_sim::flexing_fingers();
  // The tracker times its steps, which must come at the glove's rate however fast the machine runs them.
  ManualClock clock;
  // A new tracker for each call keeps state from one calibration out of the figures of the next.
  vx_ik::IkTracker tracker(calibration, hand.side, clock);
  FingertipTally tally;
  // Counting from 1 keeps the motion's time in step with the clock, which has already advanced one
  // period at the first frame.
  for (int frame = 1; frame <= frames; ++frame) {
    clock.advance(std::chrono::nanoseconds(1'000'000'000 / vx_sim::kSampleRateHz));
    const vx_sim::Truth truth = vx_sim::truth_of(hand, motion(frame / double{vx_sim::kSampleRateHz}));
    if (tracker.step(tracker_input(truth, hand.side, frame)) != vx_ik::IkStatus::kOk) {
      throw std::runtime_error("the tracker does not step");
    }
    // Link 0 is passed over and the tip is the last of a finger's four links: finger 0 ends at
    // link 4, finger 1 at link 8.
    const vx_ik::LinkPoses links = tracker.get_finger_frames();
    for (int f = 0; f < kFingerCount; ++f) {
      // The tracker's links are in the axes of the hand's geometry.
      const Eigen::Vector3d tip_mm = Eigen::Vector3f(links[4 + 4 * f].position.data()).cast<double>() * kMmPerM;
      tally.add(f, tip_mm - finger_points_mm(hand, f, truth.posture.fingers[f]).back());
    }
  }
  return tally.errors();
}

}  // namespace

// Starts from the embedded seed for this side, so whatever is not overwritten below keeps its
// default. Bones and coil distances stay in millimetres, while positions are converted to metres.
std::string true_calibration_toml(const vx_sim::HandGeometry& hand) {
  auto seed = vx_calib::parse_hand_seed_text(vx_calib::embedded_hand_seed_toml(hand.side));
  if (!seed) throw std::runtime_error(seed.error());
  seed->base_rotation = vx::euler_deg_to_rotation(hand.tx_rpy_deg);
  seed->base_position = hand.tx_position_mm / kMmPerM;
  vx_calib::FingerVectors knuckles_m;
  for (int f = 0; f < kFingerCount; ++f) {
    const vx_sim::FingerGeometry& finger = hand.fingers[f];
    seed->bone_lengths[f] = finger.bones_mm;
    seed->coil_along_bone_mm[f] = finger.coil_before_tip_mm;
    seed->coil_dorsal_offset_mm[f] = finger.coil_above_bone_mm;
    seed->coil_offset_rpy_deg[f] = finger.coil_rpy_deg;
    seed->coil_offset_pos_m[f].setZero();
    // The bias is the opposite of the shift: 2 mm along an axis becomes -0.002 m. The position
    // offset above is zero, so the shift is not counted twice.
    seed->coil_tx_bias_m[f] = Eigen::Vector3d::Zero() - finger.coil_shift_mm / kMmPerM;  // Never -0 in the text.
    knuckles_m[f] = finger.knuckle_mm / kMmPerM;
  }
  seed->palm_mcp_m = knuckles_m;
  return vx_calib::write_hand_seed_toml(*seed);
}

void FingertipTally::add(int finger, const Eigen::Vector3d& miss_mm) {
  sum_mm2_[finger] += miss_mm.squaredNorm();
  ++count_[finger];
}

FingertipErrors FingertipTally::errors() const {
  FingertipErrors errors;
  // A finger without samples gives 0, since the divisor is at least 1.
  for (int f = 0; f < kFingerCount; ++f) errors.finger_mm[f] = std::sqrt(sum_mm2_[f] / std::max(count_[f], 1));
  const double sum = std::accumulate(sum_mm2_.begin(), sum_mm2_.end(), 0.0);
  // Pools the squares instead of averaging the fingers' figures: one miss of 3 mm and another of 4
  // mm on two fingers give sqrt(25 / 2) = 3.54, not 3.5.
  errors.all_mm = std::sqrt(sum / std::max(std::accumulate(count_.begin(), count_.end(), 0), 1));
  return errors;
}

Eigen::Vector3d WearerFit::base_error_mm() const { return fitted->base_position * kMmPerM - hand.tx_position_mm; }

// The angle of the single rotation between the two orientations, from 0 to 180 degrees, so it has
// no sign.
double WearerFit::base_turn_error_deg() const {
  return Eigen::AngleAxisd(fitted->base_rotation.transpose() * vx::euler_deg_to_rotation(hand.tx_rpy_deg)).angle() *
         vx::kDegPerRad;
}

// Positive when the fitted bone is too long: 44 mm against a true 40 mm gives 10.
double WearerFit::bone_error_pct(int finger, int bone) const {
  const double truth = hand.fingers[finger].bones_mm[bone];
  return 100.0 * (fitted->bone_lengths[finger][bone] - truth) / truth;
}

// Opposite errors cancel here: one bone 2 mm too long and the next 2 mm too short leave the sum
// unchanged, so look at the single bones as well.
double WearerFit::length_error_pct(int finger) const {
  const double truth = hand.fingers[finger].length_mm();
  return 100.0 * (fitted->bone_lengths[finger].sum() - truth) / truth;
}

void read_fitted(std::string_view calibration, WearerFit& fit) {
  auto seed = vx_calib::parse_hand_seed_text(calibration);
  if (!seed) throw std::runtime_error("the calibration does not read back: " + seed.error());
  // Assigned only after the check, so a text that fails to parse leaves `fit` as it was.
  fit.fitted = *std::move(seed);
}

WearerFit fit_directly(const vx_sim::HandGeometry& hand) {
  WearerFit fit;
  fit.hand = hand;
  const SimulatedGestures gestures(hand);
  const std::string_view default_calibration = vx_calib::embedded_hand_seed_toml(hand.side);
  const auto engine = vx_calib::staged_calib_create(hand.side, default_calibration, vx_calib::staged_calib_fnim_json());
  // The clock starts after the gestures are recorded and the engine is created, so the time covers
  // feeding and finalizing alone.
  const auto start = std::chrono::steady_clock::now();
  vx_calib::StagedCalibStatus status = engine->feed_all(gestures.paths());
  // Skipped after a failed feed, so that the status still tells of the first failure.
  if (status == vx_calib::StagedCalibStatus::kOk) status = engine->finalize();
  fit.solve_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Both reference figures are measured before the status is looked at, so a failed fit has them
  // too.
  fit.by_default = tracked_directly(default_calibration, hand);
  fit.floor = tracked_directly(true_calibration_toml(hand), hand);
  // On this path `calibrated` stays at its zeros, which would read as a perfect score. Check
  // `failure` before using it.
  if (status != vx_calib::StagedCalibStatus::kOk) {
    fit.failure =
        fmt::format("status {} from {}: {}", static_cast<int>(status), engine->last_step(), engine->last_message());
    return fit;
  }
  fit.calibrated = tracked_directly(engine->result_toml(), hand);
  read_fitted(engine->result_toml(), fit);
  fit.kept = vx_calib::candidate_name(engine->report().judgement.kept);
  return fit;
}

}  // namespace vx_test
