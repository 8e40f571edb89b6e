#include "calib/fit/recorded_hand.h"

#include <cstdlib>
#include <numeric>
#include <optional>

#include "calib/data/frame_preparation.h"
#include "calib/fit/batch_solve.h"
#include "calib/fit/calib_model.h"
#include "calib/fit/keyframe_plan.h"
#include "calib/fit/pinch_gap.h"

namespace vx_calib {
namespace {

// Enough frames to cover each gesture's range of motion, few enough that a hand is judged in a few tens of ms.
constexpr int kStillFrames = 4;
constexpr int kMotionFrames = 48;
constexpr int kPinchFrames = 10;

// The samples are far apart in time, so each solve starts from the last one's angles but is not drawn toward them,
// and is given more iterations than a frame that follows at the glove's rate.
constexpr int kSolveIterations = 20;

// With the joint priors at a thousandth of the calibration's, the true hand scores within a few times what the coils'
// noise leaves, where with the calibration's own it scores a hundred times that. Angles that follow the coils so
// closely take more iterations to settle.
constexpr double kWeakPriorShare = 1e-3;
constexpr int kWeakSolveIterations = 40;

CalibIkConfig with_weak_priors(CalibIkConfig config) {
  CalibIkConfig::InnerIk& inner = config.inner_ik;
  // A prior that is off stays off: a weight that is not above zero adds no term.
  for (double* weight : {&inner.w_reg, &inner.w_couple, &inner.w_abd, &inner.w_roll}) *weight *= kWeakPriorShare;
  return config;
}

GestureSample sample(const CalibSession& session, int leading_frames, int wanted, FrameDraw draw) {
  const std::vector<int> spread = spread_evenly(leading_frames, wanted);
  GestureSample drawn;
  if (draw == FrameDraw::kSpread) {
    for (const int frame : spread) drawn.frames.push_back(session.coils[frame]);
    return drawn;
  }
  // Two neighbours less than two frames apart have no frame between them.
  for (size_t i = 1; i < spread.size(); ++i) {
    if (spread[i] - spread[i - 1] >= 2) drawn.frames.push_back(session.coils[std::midpoint(spread[i - 1], spread[i])]);
  }
  return drawn;
}

int leading(const CalibSession& session, double duration_s) {
  return leading_frame_count(session.monotonic_ns, session.n_frames(), duration_s);
}

std::vector<int> all_fingers() {
  std::vector<int> fingers(vx::kFingerCount);
  std::iota(fingers.begin(), fingers.end(), 0);
  return fingers;
}

}  // namespace

GestureSamples sample_gestures(const EightSessions& sessions, const CalibIkConfig& config, FrameDraw draw) {
  const auto& [open, fist, repeated_fist, thumb, pinch_index, pinch_middle, pinch_ring, pinch_little] = sessions;
  GestureSamples samples;
  samples.push_back(sample(*open, open->n_frames(), kStillFrames, draw));
  samples.push_back(sample(*fist, fist->n_frames(), kStillFrames, draw));
  samples.back().start_q = fist_reference_q();
  samples.push_back(sample(*repeated_fist, leading(*repeated_fist, config.stage3.duration_s), kMotionFrames, draw));
  samples.push_back(sample(*thumb, leading(*thumb, config.stage4.duration_s), kMotionFrames, draw));
  int partner = vx::kIndex;
  for (const CalibSession* pinch : {pinch_index, pinch_middle, pinch_ring, pinch_little}) {
    const int pinched = partner++;
    if (pinch == nullptr) continue;
    samples.push_back(sample(*pinch, leading(*pinch, config.stage5.duration_s), kPinchFrames, draw));
    samples.back().pinch_partner = pinched;
  }
  return samples;
}

double tip_gap_weight(const CalibIkConfig& config) { return config.inner_ik.w_pos; }

RecordedHandFit explain_recordings(const HandSeed& hand, const GestureSamples& samples, const CalibIkConfig& config,
                                   std::string_view urdf_uri, AnglePriors priors) {
  const CoilRotContext context = CoilRotContext::from_seed(hand);
  const CalibModel model = build_calib_model(urdf_uri, normalise_seed_bones(context));
  KeyframeSolver solver(model, config, {.solve_fingers = all_fingers()});
  std::optional<KeyframeSolver> weak_solver;
  if (priors == AnglePriors::kWeak)
    weak_solver.emplace(model, with_weak_priors(config), KeyframeSolverSetup{all_fingers()});
  vx_ik::Kinematics kinematics(model.tree);

  RecordedHandFit fit;
  double total = 0;
  int frames = 0;
  for (const GestureSample& drawn : samples) {
    const CoilFrames prepared = prepare_frames(drawn.frames, context, hand.coil_tx_bias_m);
    JointTable q_table = batch_solve_keyframes(model.layout, std::span(&solver, 1), prepared, {drawn.start_q}, config,
                                               {.iterations = kSolveIterations, .smooth = false});
    // With weak priors a frame solved from afar may settle in another minimum; from where the calibration's priors
    // put it, it only moves closer to the coils.
    if (weak_solver) {
      q_table = batch_solve_keyframes(model.layout, std::span(&*weak_solver, 1), prepared, q_table, config,
                                      {.iterations = kWeakSolveIterations, .smooth = false});
    }
    for (size_t i = 0; i < prepared.size(); ++i) {
      total += solver.coil_misfit(prepared[i], q_table[i]);
      if (drawn.pinch_partner && pinch_engaged(prepared[i], *drawn.pinch_partner, config.stage5)) {
        const auto thumb_tip = model.layout.tip_link_frame_ids[vx::kThumb];
        const auto partner_tip = model.layout.tip_link_frame_ids[*drawn.pinch_partner];
        if (thumb_tip && partner_tip) {
          kinematics.update(model.tree, q_table[i]);
          const double gap =
              gap_beyond_contact(kinematics.frame_pose(model.tree, *thumb_tip).translation,
                                 kinematics.frame_pose(model.tree, *partner_tip).translation, config.stage5);
          total += tip_gap_weight(config) * gap * gap;
        }
      }
    }
    frames += static_cast<int>(prepared.size());
    fit.q_tables.push_back(std::move(q_table));
  }
  fit.score = frames > 0 ? total / frames : 0.0;
  return fit;
}

double coil_score(const HandSeed& hand, const GestureSamples& samples, const CalibIkConfig& config,
                  std::string_view urdf_uri) {
  return explain_recordings(hand, samples, config, urdf_uri, AnglePriors::kWeak).score;
}

}  // namespace vx_calib
