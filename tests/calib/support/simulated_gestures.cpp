/*
 * Plays the calibration gestures on a simulated wearer, jitters the coil poses and writes the
 * frames through the recorder into a temporary folder. Sessions are then loaded back from those
 * archives. Construction records every gesture, so sessions can be loaded at once, and a later
 * recording replaces a single gesture. The context for the later stages comes from running Stage1,
 * Stage2 and CoilRot in that order, since the later ones take earlier results. Failed steps end in
 * exceptions.
 */
#include "calib/support/simulated_gestures.h"

#include <random>
#include <stdexcept>

#include "calib/stage_contexts.h"
#include "calib/staged_calib.h"
#include "geometry/rotation.h"
#include "geometry/so3.h"
#include "support/ideal_frame.h"

namespace vx_test {
namespace {

using namespace vx_calib;

template <typename T>
T or_throw(vx::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return *std::move(result);
}

void add_jitter(vx::MagBridgeFrame& frame, const RecordingConditions& conditions, std::mt19937& random) {
  std::normal_distribution<double> normal;
  // Braces evaluate the three draws from left to right, so their order does not depend on the
  // compiler.
  const auto noise = [&] { return Eigen::Vector3d{normal(random), normal(random), normal(random)}; };
  for (vx::MagBridgeCoil& coil : frame.coils) {
    coil.pos_mm += conditions.position_jitter_mm * noise();
    // Multiplied on the right, the small turn applies before the coil's own rotation. A deviation
    // of 0.1 degrees is about 0.0017 rad on each axis.
    coil.quat *= Eigen::Quaterniond(vx::so3_exp(conditions.orientation_jitter_deg * vx::kRadPerDeg * noise()));
  }
}

vx_sim::Motion without_abduction(const vx_sim::Motion& motion) {
  // Captured by value, because the returned function outlives the reference.
  return [motion](double time_s) {
    vx_sim::Posture posture = motion(time_s);
    for (int finger = vx::kIndex; finger < vx::kFingerCount; ++finger) posture.fingers[finger].abduction = 0.0;
    return posture;
  };
}

}  // namespace

SimulatedGestures::SimulatedGestures(vx_sim::HandGeometry hand, RecordingConditions conditions)
    : hand_(std::move(hand)), conditions_(conditions) {
  for (const CalibGesture gesture : kGestures) record(gesture, motion(gesture));
}

vx_sim::Motion SimulatedGestures::motion(CalibGesture gesture) const {
  return vx_sim::gesture(hand_, gesture_name(gesture)).value();
}

void SimulatedGestures::record(CalibGesture gesture, const vx_sim::Motion& motion) {
  // Seeding by gesture gives a repeated recording the same jitter, so two recordings of one
  // gesture differ only through their motion.
  const auto seed = static_cast<uint32_t>(gesture);
  vx_sim::Wearer wearer({.hand = hand_,
                         .params = conditions_.textbook ? vx_sim::GloveParams{} : vx_sim::default_params(),
                         .motion = conditions_.textbook ? without_abduction(motion) : motion,
                         .seed = seed});
  std::mt19937 random(seed);

  recorder_.start(hand_.side, gesture);
  // The length is counted in the wearer's samples, not in elapsed time.
  while (wearer.sample_count() < suggested_seconds(gesture) * vx_sim::kSampleRateHz) {
    vx::MagBridgeFrame frame = next_ideal_frame(wearer);
    add_jitter(frame, conditions_, random);
    recorder_.append(frame);
  }
  if (recorder_.stop(*vx::CheckedFolder::open(directory_.path())) != GestureRecorder::StopResult::kWritten) {
    throw std::runtime_error("the gesture was not written");
  }
}

CalibSession SimulatedGestures::session(CalibGesture gesture) const {
  return or_throw(load_calib_session(paths()[gesture], staged_calib_fnim_json()));
}

HandSeed SimulatedGestures::seed() const {
  return starting_seed(or_throw(parse_hand_seed_text(embedded_hand_seed_toml(hand_.side))), hand_.side);
}

CoilRotContext SimulatedGestures::context_after_coil_rot() const {
  const CalibIkConfig config = builtin_calib_config();
  const CalibSession open = session(CalibGesture::kOpenStatic);
  const CalibSession fist = session(CalibGesture::kFistStatic);
  HandSeed hand_seed = seed();

  const Stage1Result stage1 = or_throw(run_stage1(open, fist, config.static_window, fist_sideways_of(hand_seed, "")));
  const Stage2Result stage2 = or_throw(run_stage2(open, fist, hand_seed, "", stage1, &config));
  // Stage2 has worked from the seed's own knuckles. Only now do the fitted ones replace them, so
  // that the returned context carries the fit.
  hand_seed.palm_mcp_m = stage2.palm_mcp_m;
  const CoilRotResult coil_rot = or_throw(run_coil_rot(open, session(CalibGesture::kRepeatedFist), stage1, hand_.side,
                                                       {.fnim_json = std::string(staged_calib_fnim_json())}));
  // The qualification is needed: the bare name would find this member function instead.
  return vx_calib::context_after_coil_rot(hand_seed, stage1, stage2, coil_rot);
}

CalibIkConfig builtin_calib_config() { return or_throw(calib_ik_config_parse_text(embedded_calib_ik_config_toml())); }

}  // namespace vx_test
