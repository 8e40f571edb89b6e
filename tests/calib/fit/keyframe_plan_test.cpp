/*
 * Checks how a recording is reduced to the keyframes that a fit uses. The helpers come first:
 * grids, the frame rate, bins along one coordinate and the thinning of keyframes. The last test
 * covers the plan that chooses the window, the starting poses and the keyframes per finger.
 */
#include "calib/fit/keyframe_plan.h"

#include <gmock/gmock.h>

#include "calib/data/frame_preparation.h"

namespace vx_calib {
namespace {

using testing::DoubleNear;
using testing::ElementsAre;
using testing::Pointwise;

CoilFrames index_coil_at(const std::vector<double>& z) {
  CoilFrames frames(z.size());
  for (size_t i = 0; i < z.size(); ++i) frames[i][vx::kIndex].position.z() = z[i];
  return frames;
}

TEST(KeyframePlan, GridsIncludeBothEndsOnce) {
  EXPECT_THAT(make_grid(1.0, 0.0, 0.3), Pointwise(DoubleNear(1e-12), {0.0, 0.3, 0.6, 0.9, 1.0}));
  // The step does not divide the range exactly in floating point; the upper end must not appear
  // twice.
  EXPECT_EQ(make_grid(0.7, 1.3, 0.05).size(), 13u);
  EXPECT_THAT(make_grid(2.0, 2.0, 0.0), ElementsAre(2.0));
}

TEST(KeyframePlan, TheRateIsThatOfTheUpperMedianStep) {
  using Stamps = std::vector<int64_t>;
  // The steps are 100, 8, 9 and 8 ms; sorted, the upper of the two middle ones is 9 ms. Without a
  // positive step the rate falls back to 120.
  EXPECT_NEAR(estimate_fs_hz(Stamps{0, 100'000'000, 108'000'000, 117'000'000, 125'000'000}), 1 / 0.009, 1e-9);
  EXPECT_EQ(estimate_fs_hz(Stamps{5}), 120);
  EXPECT_EQ(estimate_fs_hz(Stamps{5, 5, 5}), 120);
}

TEST(KeyframePlan, BinsCoverTheRangeAndWeighItsEnds) {
  // Two anchors outside the range, then a coil that lingers at the top. Frame 9 lies on the edge between two bins.
  const CoilFrames frames = index_coil_at({100, -100, 8, 8, 7.5, 7, 8, 0, 3, 6, NAN, 1});
  AxisBins bins{.axis = 2, .descending = true, .n_bins = 4, .frames_per_bin = 3, .end_weight = 6, .anchor_weight = 8};
  // The range is 0 to 8, in bins of 2. The top bin sorts to frames 2, 3, 6, 4, 5, of which the
  // first, middle and last are taken. Frame 9, at 6, falls in the bin below, and the NaN frame in
  // none.
  EXPECT_EQ(urdf_axis_bins(frames, 2, vx::kIndex, bins),
            (Keyframes{{0, 8}, {1, 8}, {2, 6}, {6, 6}, {5, 6}, {9, 1}, {8, 1}, {11, 6}, {7, 6}}));

  bins = {.axis = 2, .n_bins = 2, .frames_per_bin = 0, .end_weight = 0, .anchor_weight = -1};
  // Counts and weights of zero or less act as 1.
  EXPECT_EQ(urdf_axis_bins(frames, 2, vx::kIndex, bins), (Keyframes{{0, 1}, {1, 1}, {7, 1}, {9, 1}}));

  bins = {.axis = 2, .n_bins = 5, .frames_per_bin = 2, .end_weight = 6};
  EXPECT_EQ(urdf_axis_bins(index_coil_at({1, 1, 1}), 0, vx::kIndex, bins), (Keyframes{{0, 6}, {2, 6}}));
}

TEST(KeyframePlan, TheSubsetKeepsEveryHeavyKeyframeAndTenLightOnes) {
  Keyframes keyframes;
  for (int frame = 0; frame < 21; ++frame) keyframes.push_back({frame, frame == 2 || frame == 20 ? 6.0 : 1.0});
  std::vector<int> kept;
  for (const Keyframe& keyframe : inner_frame_subset(keyframes)) kept.push_back(keyframe.frame);
  // There are 19 light keyframes, so every second one gives ten; frames 2 and 20 are the heavy
  // ones.
  EXPECT_THAT(kept, ElementsAre(0, 2, 3, 5, 7, 9, 11, 13, 15, 17, 19, 20));

  keyframes.resize(11);
  EXPECT_EQ(inner_frame_subset(keyframes), keyframes);
}

TEST(KeyframePlan, TheWindowIsTheAnchorsAndTheFirstSecondsOfMotion) {
  const std::vector<int64_t> ten_hz = {0, 100'000'000, 200'000'000};
  const CoilFrames frames(72);
  CalibIkConfig config;
  // At 10 Hz, 5 s are 50 frames after the 2 anchors. A duration of zero still keeps one frame of
  // motion.
  for (const auto& [duration_s, expected] : {std::pair{5.0, 52u}, {60.0, 72u}, {0.0, 3u}}) {
    config.stage3.duration_s = duration_s;
    const KeyframePlan plan = stage3_keyframe_plan(frames, config, 2, ten_hz);
    EXPECT_EQ(plan.frames.size(), expected);
    ASSERT_EQ(plan.q_init.size(), expected);
    EXPECT_EQ(plan.q_init[1], fist_reference_q());
    EXPECT_EQ(plan.finger_keyframes[vx::kLittle].back(), (Keyframe{static_cast<int>(expected) - 1, 6}));
  }
  EXPECT_TRUE(stage3_keyframe_plan(frames, config, 0, ten_hz).q_init.back().isZero(0));
}

}  // namespace
}  // namespace vx_calib
