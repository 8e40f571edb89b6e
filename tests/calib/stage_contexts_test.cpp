#include "calib/stage_contexts.h"

#include <gmock/gmock.h>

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
  context.base_position = marks[0];
  return context;
}

std::vector<double> stages_of(const FingerVectors& values) {
  std::vector<double> stages;
  for (const Eigen::Vector3d& value : values) stages.push_back(value.x());
  return stages;
}

TEST(FittedSeed, TakesEachValueFromTheStageThatFittedIt) {
  const HandSeed full = fitted_seed({}, marked(3), marked(4), marked(5));
  EXPECT_EQ(full.base_position.x(), 3);
  EXPECT_THAT(stages_of(full.palm_mcp_m.value()), Each(3));
  EXPECT_THAT(stages_of(full.coil_offset_rpy_deg), ElementsAre(4, 3, 3, 3, 3));
  EXPECT_THAT(stages_of(full.bone_lengths), ElementsAre(4, 5, 5, 5, 5));
  EXPECT_THAT(stages_of(full.coil_offset_pos_m), ElementsAre(4, 5, 5, 5, 5));
  EXPECT_THAT(stages_of(full.coil_tx_bias_m), Each(5));

  const HandSeed without_pinches = fitted_seed({}, marked(3), marked(4), std::nullopt);
  EXPECT_THAT(stages_of(without_pinches.bone_lengths), ElementsAre(4, 3, 3, 3, 3));
  EXPECT_THAT(stages_of(without_pinches.coil_offset_pos_m), ElementsAre(4, 3, 3, 3, 3));
  EXPECT_THAT(stages_of(without_pinches.coil_tx_bias_m), Each(0));
}

}  // namespace
}  // namespace vx_calib
