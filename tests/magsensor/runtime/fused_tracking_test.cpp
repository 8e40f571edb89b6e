#include "magsensor/runtime/fused_tracking.h"

#include <gtest/gtest.h>

#include "magsensor/field/calibration_text.h"
#include "sim/field.h"
#include "sim/param_files.h"

namespace velmora_magsensor {
namespace {

// A coil found after the guard level was set must still follow that level, though finding it starts the estimators
// over with every indicator on.
TEST(FusedTracking, ACoilAcquiredLaterKeepsTheGuardLevelInForce) {
  const vx_sim::GloveParams params;
  const ChannelModelParams model =
      parse_channel_model(split_lines(vx_sim::channel_text(params.transmitter, params.receivers[vx::kIndex])));
  vx::PerChannel<CouplingMatrix> couplings;
  couplings.fill(
      vx_sim::coupling(params.transmitter, params.receivers[vx::kIndex], {.translation = {-35, 73, -57}}).transpose());
  const PerImu<ImuBlock> imus_at_rest;
  const FrameInput input = {{}, couplings, imus_at_rest};

  for (const auto& [level, fast_jump] : {std::pair(GuardLevel::kStandard, false), {GuardLevel::kStrict, true}}) {
    ImuStage imus;
    StatusLog log;
    FusedTracking tracking(vx::kIndex, vx::Hand::kRight, model, imus, log);
    tracking.setGuardLevel(level);
    const PositionStore positions;
    SearchBudget budget;
    int samples = 0;
    while (!tracking.measure(input, budget, positions, false) && samples < 20) ++samples;
    ASSERT_LT(samples, 20) << "not acquired";
    EXPECT_EQ(tracking.indicators().fast_jump, fast_jump) << static_cast<int>(level);
    EXPECT_TRUE(tracking.indicators().missing_pose);
  }
}

}  // namespace
}  // namespace velmora_magsensor
