/*
 * Feeds made-up pinch inputs and outcomes to the classifier and to the log, to pin which stop
 * reason each distance gives and when a line is written. Distances are given in millimetres and
 * converted to metres by the two helpers.
 */
#include "ik/pinch_stop_log.h"

#include <gtest/gtest.h>

namespace vx_ik {
namespace {

PinchSolveInput commanded(double d0_mm, double d_cmd_mm) {
  return {{}, {}, 1, 0, d0_mm / 1000, d_cmd_mm / 1000, 0.5, 0.075, 400};
}

PinchOutcome reached(double d_final_mm) { return {vx::kRing, d_final_mm / 1000, 0.001, 2.34, 0.0456}; }

TEST(PinchStopLog, TellsWhyTheTipsStopped) {
  using enum PinchStopState;
  // Ending 0.4 mm above the command counts as lag on the way from 20 to 17, but as short from 4 to
  // 3.4.
  const std::tuple<double, double, double, PinchStopState> cases[] = {
      {20, 17, 1.4, kAtContact}, {4, 3.4, 3.8, kCeresShort},     {20, 17, 17.6, kCeresShort},
      {20, 17, 17.4, kCmdLag},   {20, 17, 16.4, kCloserThanCmd}, {3, 1.4, 1.6, kTracking},
  };
  for (const auto& [d0, d_cmd, d_final, state] : cases) {
    EXPECT_EQ(classify_pinch_stop(commanded(d0, d_cmd), reached(d_final)), state) << d_final;
  }
}

TEST(PinchStopLog, RepeatsALineEvery24FramesButReportsAChangeAtOnce) {
  const PinchSolveInput pinch = commanded(20, 17);
  // The frame counter wraps on the way: kStart + 6 is 0 and kStart + 24 is 18, so elapsed frames
  // must come from unsigned subtraction.
  constexpr uint32_t kStart = UINT32_MAX - 5;
  PinchStopLog log;
  EXPECT_EQ(log.line(kStart, pinch, reached(19)),
            "[PinchStop] thumb-ring d0=20.0 d_cmd=17.0 d_final=19.0 dc=1.0 W=0.50 a=0.07 w_eff=400 r_pinch=0.020 "
            "coil_mm=2.3 dq=0.046 stop=ceres_short\n");
  EXPECT_FALSE(log.line(kStart + 23, pinch, reached(19)));
  EXPECT_TRUE(log.line(kStart + 24, pinch, reached(19)));
  EXPECT_TRUE(log.line(kStart + 25, pinch, reached(17)));
}

}  // namespace
}  // namespace vx_ik
