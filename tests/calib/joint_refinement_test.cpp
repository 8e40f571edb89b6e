// The joint refinement after the stages, on simulated gestures.
#include "calib/fit/joint_refinement.h"

#include <gtest/gtest.h>

#include "calib/fit/calib_geometry.h"
#include "calib/support/simulated_gestures.h"
#include "calib/support/wearer_figures.h"
#include "ik/model/hand_calibration.h"
#include "ik/model/urdf_provider.h"

namespace vx_calib {
namespace {

/// The first `count` of the simulated gestures, recorded, and the rest missing.
struct Recorded {
  PerGesture<CalibSession> sessions;
  EightSessions pointers = {};

  Recorded(const vx_test::SimulatedGestures& gestures, size_t count = kGestures.size()) {
    for (size_t i = 0; i < count; ++i) {
      sessions[kGestures[i]] = gestures.session(kGestures[i]);
      pointers[i] = &sessions[kGestures[i]];
    }
  }
  Recorded(const Recorded&) = delete;
  Recorded& operator=(const Recorded&) = delete;
};

/// The refinement of `staged` from the angles that explain the samples with it, which must give a hand.
RefinementOutcome refined(const HandSeed& staged, const HandSeed& seed, const GestureSamples& samples,
                          const CalibIkConfig& config, RefinedValues refitted = RefinedValues::kAll) {
  const RecordedHandFit start = explain_recordings(staged, samples, config, vx_ik::kEmbeddedUrdfPath);
  RefinementOutcome outcome = refine_jointly(staged, seed, samples, start, config, vx_ik::kEmbeddedUrdfPath, refitted);
  EXPECT_TRUE(outcome.hand.has_value()) << outcome.termination << ": " << outcome.failure;
  EXPECT_NE(outcome.termination, "FAILURE");
  EXPECT_GT(outcome.iterations, 0);
  EXPECT_LT(outcome.final_cost, outcome.initial_cost);
  return outcome;
}

HandSeed shortened_truth(const vx_sim::HandGeometry& hand) {
  HandSeed staged = as_written(*parse_hand_seed_text(vx_test::true_calibration_toml(hand)));
  for (Eigen::Vector3d& bones : staged.bone_lengths) bones *= 0.97;
  return staged;
}

// A wearer whose index knuckle lies higher above the palm than a hand calibration keeps one, and a staged fit of
// fingers a little short. The recordings draw the refinement's knuckle up, but a profile keeps it at the limit: the
// hand refined has to be the one that is written, or it is fitted as a hand that the tracker will never use.
TEST(JointRefinement, KeepsToTheLimitsOfAWrittenProfile) {
  vx_sim::HandGeometry hand = vx_sim::other_hand(vx::Hand::kRight, 1.05);
  hand.fingers[vx::kIndex].knuckle_mm.y() = 6.0;
  const vx_test::SimulatedGestures gestures(hand);
  const Recorded recorded(gestures);
  const CalibIkConfig config = vx_test::builtin_calib_config();
  const HandSeed staged = shortened_truth(hand);
  ASSERT_DOUBLE_EQ(staged.palm_mcp_m.value()[vx::kIndex].y(), vx_ik::kMaxKnuckleHeightM);

  const RefinementOutcome outcome =
      refined(staged, gestures.seed(), sample_gestures(recorded.pointers, config), config);
  ASSERT_TRUE(outcome.hand);
  for (const int finger : kFourFingers) {
    EXPECT_LE(std::abs(outcome.hand->palm_mcp_m.value()[finger].y()), vx_ik::kMaxKnuckleHeightM) << finger;
  }
  // Writing rounds the knuckles to the text's micrometres, and clamps none of them.
  const HandSeed read_back = as_written(*outcome.hand);
  for (const int finger : kFourFingers) {
    EXPECT_TRUE(read_back.palm_mcp_m.value()[finger].isApprox(outcome.hand->palm_mcp_m.value()[finger], 1e-4))
        << finger;
  }
}

// Without the pinches nothing ties the transmitter biases and the coils' shifts along the bone to the recordings: a
// calibration finished without them keeps them, all three axes of a bias included, whatever else is refined. Where
// the pinch fit is configured to move no bias and no coil, the refinement has nothing to move them by either.
TEST(JointRefinement, KeepsThePinchCorrectionsWhereNothingFitsThem) {
  const struct {
    const char* name;
    size_t recordings;
    bool pinch_fit_without_room;
  } cases[] = {{"without the pinches", 4, false}, {"a pinch fit without room", kGestures.size(), true}};
  for (const auto& [name, recordings, without_room] : cases) {
    const vx_sim::HandGeometry hand = vx_sim::other_hand(vx::Hand::kLeft, 1.05);
    const vx_test::SimulatedGestures gestures(hand);
    const Recorded recorded(gestures, recordings);
    CalibIkConfig config = vx_test::builtin_calib_config();
    if (without_room) config.stage5.tx_bias_xy_box_mm = 0, config.stage5.coil_z_max_m = 0;
    HandSeed staged = shortened_truth(hand);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      staged.coil_tx_bias_m[finger] = Eigen::Vector3d(0.001, -0.002, 0.0005 * (finger + 1));
      if (finger != vx::kThumb) staged.coil_offset_pos_m[finger].z() = 0.001;
    }
    staged = as_written(staged);

    const RefinementOutcome outcome =
        refined(staged, gestures.seed(), sample_gestures(recorded.pointers, config), config);
    ASSERT_TRUE(outcome.hand) << name;
    EXPECT_NE(outcome.hand->bone_lengths[vx::kIndex], staged.bone_lengths[vx::kIndex]) << name;
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      EXPECT_EQ(outcome.hand->coil_tx_bias_m[finger], staged.coil_tx_bias_m[finger]) << name << ", " << finger;
      EXPECT_EQ(outcome.hand->coil_offset_pos_m[finger].z(), staged.coil_offset_pos_m[finger].z())
          << name << ", " << finger;
    }
  }
}

// A staged coil shift farther from the seed's than the pinch fit's own limit leaves that coordinate no room between
// its two limits. It is held there, and the rest is solved: a range of no width would fail the whole solve before its
// first step, and leave the staged hand looking refined.
TEST(JointRefinement, HoldsACoordinateThatItsLimitsLeaveNoRoom) {
  const vx_sim::HandGeometry hand = vx_sim::other_hand(vx::Hand::kRight, 1.05);
  const vx_test::SimulatedGestures gestures(hand);
  const Recorded recorded(gestures);
  const CalibIkConfig config = vx_test::builtin_calib_config();
  HandSeed staged = shortened_truth(hand);
  const double seed_z = gestures.seed().coil_offset_pos_m[vx::kMiddle].z();
  staged.coil_offset_pos_m[vx::kMiddle].z() = seed_z + 0.014;
  staged = as_written(staged);

  const RefinementOutcome outcome =
      refined(staged, gestures.seed(), sample_gestures(recorded.pointers, config), config);
  ASSERT_TRUE(outcome.hand);
  EXPECT_NEAR(outcome.hand->coil_offset_pos_m[vx::kMiddle].z(), seed_z + config.stage5.coil_z_max_m, 1e-9);
  EXPECT_NE(outcome.hand->bone_lengths[vx::kMiddle], staged.bone_lengths[vx::kMiddle]);
}

// A pinch whose first 0.6 s are spent with the hand still open, before the fingertips meet: the frames of the open hand
// are no pinch, and the hand refined from them is the one refined from a pinch closed at once, bone by bone.
TEST(JointRefinement, IsNotMovedByAPinchClosedLate) {
  constexpr double kLateS = 0.6;
  constexpr double kMaxBoneChange = 0.003;
  const vx_sim::HandGeometry hand = vx_sim::other_hand(vx::Hand::kRight, 1.05);
  vx_test::SimulatedGestures gestures(hand);
  const CalibIkConfig config = vx_test::builtin_calib_config();
  const HandSeed staged = shortened_truth(hand);
  const auto refined_bones = [&] {
    const Recorded recorded(gestures);
    return refined(staged, gestures.seed(), sample_gestures(recorded.pointers, config), config)
        .hand.value()
        .bone_lengths;
  };
  const auto on_time = refined_bones();
  const vx_sim::Motion pinch = gestures.motion(CalibGesture::kPinchThumbIndex);
  gestures.record(CalibGesture::kPinchThumbIndex,
                  [pinch](double t) { return t < kLateS ? vx_sim::relaxed() : pinch(t - kLateS); });
  const auto late = refined_bones();
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    for (int bone = 0; bone < 3; ++bone) {
      EXPECT_NEAR(late[finger][bone] / on_time[finger][bone], 1, kMaxBoneChange)
          << vx::kFingerNames[finger] << " bone " << bone;
    }
  }
}

// A wearer of the default's proportions, a size smaller. Fitting only the bones of the default hand leaves all else of
// it as it was, and brings every finger's length, the thumb's too, within 2% of the truth, from 4% off.
TEST(JointRefinement, FitsOnlyTheBonesWhereAskedTo) {
  constexpr double kSize = 0.96;
  constexpr double kMaxLengthError = 0.02;
  vx_sim::HandGeometry hand = vx_sim::default_hand(vx::Hand::kRight);
  for (vx_sim::FingerGeometry& finger : hand.fingers) finger.bones_mm *= kSize;
  const vx_test::SimulatedGestures gestures(hand);
  const Recorded recorded(gestures);
  const CalibIkConfig config = vx_test::builtin_calib_config();
  const HandSeed start = as_written(*parse_hand_seed_text(embedded_hand_seed_toml(vx::Hand::kRight)));

  const RefinementOutcome outcome =
      refined(start, gestures.seed(), sample_gestures(recorded.pointers, config), config, RefinedValues::kBones);
  ASSERT_TRUE(outcome.hand);
  const HandSeed& bones_fitted = *outcome.hand;
  EXPECT_EQ(bones_fitted.base_rotation, start.base_rotation);
  EXPECT_EQ(bones_fitted.base_position, start.base_position);
  EXPECT_EQ(bones_fitted.palm_mcp_m, start.palm_mcp_m);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const std::string_view name = vx::kFingerNames[finger];
    EXPECT_EQ(bones_fitted.coil_tx_bias_m[finger], start.coil_tx_bias_m[finger]) << name;
    EXPECT_EQ(bones_fitted.coil_offset_pos_m[finger], start.coil_offset_pos_m[finger]) << name;
    EXPECT_EQ(bones_fitted.coil_offset_rpy_deg[finger], start.coil_offset_rpy_deg[finger]) << name;
    EXPECT_NEAR(bones_fitted.bone_lengths[finger].sum() / hand.fingers[finger].length_mm(), 1, kMaxLengthError) << name;
  }
}

// The default hand is judged against the fitted one on frames between those that were fitted, which a recording too
// short to have a frame between two of them must not give back. Each frame here is told apart by its time.
TEST(RecordedHand, JudgesOnNoFrameThatWasFitted) {
  const CalibIkConfig config = vx_test::builtin_calib_config();
  for (const int frames : {1, 2, 3, 5, 9, 17, 40, 95, 600}) {
    PerGesture<CalibSession> sessions;
    EightSessions pointers;
    for (size_t i = 0; i < kGestures.size(); ++i) {
      CalibSession& session = sessions[kGestures[i]];
      for (int k = 0; k < frames; ++k) {
        session.monotonic_ns.push_back(int64_t{k} * 8'333'333);
        CoilFrame frame;
        frame[vx::kThumb].position.x() = k;
        session.coils.push_back(frame);
      }
      pointers[i] = &session;
    }
    const GestureSamples fitted = sample_gestures(pointers, config);
    const GestureSamples judged = sample_gestures(pointers, config, FrameDraw::kBetween);
    ASSERT_EQ(judged.size(), fitted.size());
    for (size_t g = 0; g < fitted.size(); ++g) {
      for (const CoilFrame& frame : judged[g].frames) {
        for (const CoilFrame& other : fitted[g].frames) {
          EXPECT_NE(frame[vx::kThumb].position.x(), other[vx::kThumb].position.x())
              << frames << " frames, gesture " << g;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vx_calib
