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

// A wearer whose index knuckle lies higher above the palm than a hand calibration keeps one, and a staged fit of
// fingers a little short. The recordings draw the refinement's knuckle up, but a profile that is read back has it at
// the limit: the hand that is fitted and judged has to be that one, or it is judged better than the hand that the
// tracker will use.
TEST(JointRefinement, JudgesTheHandAsItIsWritten) {
  vx_sim::HandGeometry hand = vx_sim::other_hand(vx::Hand::kRight, 1.05);
  hand.fingers[vx::kIndex].knuckle_mm.y() = 6.0;
  const vx_test::SimulatedGestures gestures(hand);
  const Recorded recorded(gestures);
  const CalibIkConfig config = vx_test::builtin_calib_config();
  const GestureSamples samples = sample_gestures(recorded.pointers, config);
  HandSeed staged = *parse_hand_seed_text(vx_test::true_calibration_toml(hand));
  for (Eigen::Vector3d& bones : staged.bone_lengths) bones *= 0.97;
  ASSERT_DOUBLE_EQ(staged.palm_mcp_m.value()[vx::kIndex].y(), vx_ik::kMaxKnuckleHeightM);

  const ScoredHand best = refined_where_better(staged, gestures.seed(), samples, config, vx_ik::kEmbeddedUrdfPath,
                                               [](const HandSeed&) { return true; });
  EXPECT_LT(best.score, explain_recordings(staged, samples, config, vx_ik::kEmbeddedUrdfPath).score);
  for (const int finger : kFourFingers) {
    EXPECT_LE(std::abs(best.hand.palm_mcp_m.value()[finger].y()), vx_ik::kMaxKnuckleHeightM) << finger;
  }
  const HandSeed read_back = *parse_hand_seed_text(write_hand_seed_toml(best.hand));
  EXPECT_EQ(write_hand_seed_toml(read_back), write_hand_seed_toml(best.hand));
  EXPECT_NEAR(explain_recordings(read_back, samples, config, vx_ik::kEmbeddedUrdfPath).score, best.score,
              1e-6 * best.score);
}

// Without the pinches nothing ties the transmitter biases and the coils' shifts along the bone to the recordings: a
// calibration finished without them keeps them, all three axes of a bias included, whatever else is refined.
TEST(JointRefinement, KeepsThePinchCorrectionsWithoutThePinches) {
  const vx_sim::HandGeometry hand = vx_sim::other_hand(vx::Hand::kLeft, 1.05);
  const vx_test::SimulatedGestures gestures(hand);
  const Recorded recorded(gestures, 4);
  const CalibIkConfig config = vx_test::builtin_calib_config();
  const GestureSamples samples = sample_gestures(recorded.pointers, config);
  HandSeed staged = *parse_hand_seed_text(vx_test::true_calibration_toml(hand));
  for (Eigen::Vector3d& bones : staged.bone_lengths) bones *= 0.97;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    staged.coil_tx_bias_m[finger] = Eigen::Vector3d(0.001, -0.002, 0.0005 * (finger + 1));
    if (finger != vx::kThumb) staged.coil_offset_pos_m[finger].z() = 0.001;
  }

  const ScoredHand best = refined_where_better(staged, gestures.seed(), samples, config, vx_ik::kEmbeddedUrdfPath,
                                               [](const HandSeed&) { return true; });
  const HandSeed written = as_written(staged);
  ASSERT_LT(best.score, explain_recordings(written, samples, config, vx_ik::kEmbeddedUrdfPath).score)
      << "the refinement is adopted";
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    EXPECT_EQ(best.hand.coil_tx_bias_m[finger], written.coil_tx_bias_m[finger]) << finger;
    EXPECT_EQ(best.hand.coil_offset_pos_m[finger].z(), written.coil_offset_pos_m[finger].z()) << finger;
  }
}

// A pinch fit configured to move no bias and no coil leaves the refinement nothing to move them by either, but the
// bones and the rest are refined all the same.
TEST(JointRefinement, RefinesTheRestWhereThePinchFitHasNoRoom) {
  const vx_sim::HandGeometry hand = vx_sim::other_hand(vx::Hand::kRight, 1.05);
  const vx_test::SimulatedGestures gestures(hand);
  const Recorded recorded(gestures);
  CalibIkConfig config = vx_test::builtin_calib_config();
  config.stage5.tx_bias_xy_box_mm = 0;
  config.stage5.coil_z_max_m = 0;
  const GestureSamples samples = sample_gestures(recorded.pointers, config);
  HandSeed staged = *parse_hand_seed_text(vx_test::true_calibration_toml(hand));
  for (Eigen::Vector3d& bones : staged.bone_lengths) bones *= 0.97;

  const ScoredHand best = refined_where_better(staged, gestures.seed(), samples, config, vx_ik::kEmbeddedUrdfPath,
                                               [](const HandSeed&) { return true; });
  const HandSeed written = as_written(staged);
  EXPECT_LT(best.score, explain_recordings(written, samples, config, vx_ik::kEmbeddedUrdfPath).score);
  EXPECT_NE(best.hand.bone_lengths[vx::kIndex], written.bone_lengths[vx::kIndex]);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    EXPECT_EQ(best.hand.coil_tx_bias_m[finger], written.coil_tx_bias_m[finger]) << finger;
    EXPECT_EQ(best.hand.coil_offset_pos_m[finger].z(), written.coil_offset_pos_m[finger].z()) << finger;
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
