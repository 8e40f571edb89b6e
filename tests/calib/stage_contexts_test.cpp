/*
 * Checks how the results of separate fitting stages become one hand seed, and how the thumb's
 * context is made from two others. Contexts are filled with a stage's number by marked, and
 * stages_of reads the numbers back finger by finger, thumb first, so each result shows its source.
 * fitted_seed takes the finger fit, the thumb fit and an optional pinch fit, and refuses them when
 * their transmitter placements differ.
 */
#include "calib/stage_contexts.h"

#include <gmock/gmock.h>

#include "geometry/rotation.h"
#include "support/errors.h"

namespace vx_calib {
namespace {

using testing::Each;
using testing::ElementsAre;

/// Every number is that of the stage, so that a result shows where each of its values came from.
CoilRotContext marked(double stage) {
  FingerVectors marks;
  marks.fill(Eigen::Vector3d::Constant(stage));
  CoilRotContext context;
  context.seed.palm_mcp_m = context.bone_lengths = context.coil_offset_rpy_deg = marks;
  context.coil_offset_pos_m = context.coil_tx_bias_m = marks;
  // The placement does not carry the mark: contexts of different stages must agree on it, or
  // fitted_seed would refuse them.
  context.base_position = {0.001, 0.03, 0.07};
  return context;
}

// Reading x is enough, because marked gives the three components of a vector the same value.
std::vector<double> stages_of(const FingerVectors& values) {
  std::vector<double> stages;
  for (const Eigen::Vector3d& value : values) stages.push_back(value.x());
  return stages;
}

TEST(FittedSeed, TakesEachValueFromTheStageThatFittedIt) {
  const HandSeed full = *fitted_seed({}, marked(3), marked(4), marked(5));
  EXPECT_EQ(full.base_position, marked(3).base_position);
  EXPECT_THAT(stages_of(full.palm_mcp_m.value()), Each(3));
  EXPECT_THAT(stages_of(full.coil_offset_rpy_deg), ElementsAre(4, 3, 3, 3, 3));
  EXPECT_THAT(stages_of(full.bone_lengths), ElementsAre(4, 5, 5, 5, 5));
  EXPECT_THAT(stages_of(full.coil_offset_pos_m), ElementsAre(4, 5, 5, 5, 5));
  // The bias comes from the pinch stage for the thumb too. Without that stage it is 0, the value
  // in the empty seed, and not the finger stage's 3.
  EXPECT_THAT(stages_of(full.coil_tx_bias_m), Each(5));

  const HandSeed without_pinches = *fitted_seed({}, marked(3), marked(4), std::nullopt);
  EXPECT_THAT(stages_of(without_pinches.bone_lengths), ElementsAre(4, 3, 3, 3, 3));
  EXPECT_THAT(stages_of(without_pinches.coil_offset_pos_m), ElementsAre(4, 3, 3, 3, 3));
  EXPECT_THAT(stages_of(without_pinches.coil_tx_bias_m), Each(0));
}

TEST(FittedSeed, RefusesResultsFittedWithTheTransmitterElsewhere) {
  const auto moved = [](CoilRotContext context, const Eigen::Vector3d& by_m, double turn_deg) {
    context.base_position += by_m;
    context.base_rotation = Eigen::AngleAxisd(turn_deg * vx::kRadPerDeg, Eigen::Vector3d::UnitY()).toRotationMatrix();
    return context;
  };
  const CoilRotContext placed_elsewhere[] = {moved(marked(4), {0, 0, 0.002}, 0),
                                             moved(marked(4), Eigen::Vector3d::Zero(), 1)};
  for (const CoilRotContext& thumb : placed_elsewhere) {
    EXPECT_EQ(vx_test::error_of(fitted_seed({}, marked(3), thumb, std::nullopt)), kMixedPlacementsText);
  }
  // Here the thumb agrees with the fingers and the pinch fit alone is 1 mm off, so the optional
  // argument is compared as well.
  EXPECT_EQ(vx_test::error_of(fitted_seed({}, marked(3), marked(4), moved(marked(5), {0.001, 0, 0}, 0))),
            kMixedPlacementsText);
}

TEST(ContextForThumb, IsCoilRotsWithTheTransmitterWhereTheFingerFitPutIt) {
  CoilRotContext fingers = marked(3);
  fingers.base_position = {0.002, 0.031, 0.081};
  const CoilRotContext thumb = context_for_thumb(marked(2), fingers);
  EXPECT_EQ(placement_of(thumb), placement_of(fingers));
  EXPECT_EQ(thumb.bone_lengths, marked(2).bone_lengths);
  EXPECT_EQ(thumb.coil_offset_rpy_deg, marked(2).coil_offset_rpy_deg);
}

}  // namespace
}  // namespace vx_calib
