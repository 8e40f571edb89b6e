/*
 * Follows one registry and three simulated cables through a script in which time passes by calls
 * on a manual clock. Each step ticks the chosen readers and then reads how many pulses every glove
 * has had in all, so the expected numbers add up from step to step.
 */
#include "link/pulse_registry.h"

#include <gmock/gmock.h>

#include "support/process.h"
#include "support/simulated_cable.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

TEST(PulseRegistry, OneReaderPulsesTheFirstTwoGlovesOnceASecond) {
  vx_test::ManualClock clock;
  PulseRegistry registry(clock);
  std::array<vx_test::SimulatedCable, 3> cables;
  const std::array ports = {cables[0].open(), cables[1].open(), cables[2].open()};
  const auto pulses_after_waking = [&](std::initializer_list<int> readers) {
    for (const int reader : readers) registry.tick(*ports[reader]);
    return std::array{cables[0].glove().pulse_count(), cables[1].glove().pulse_count(),
                      cables[2].glove().pulse_count()};
  };
  for (const auto& port : ports) registry.add(*port);
  const vx_test::CapturedStderr log;

  EXPECT_THAT(pulses_after_waking({0}), ElementsAre(0, 0, 0));
  registry.set_enabled(true);
  EXPECT_THAT(pulses_after_waking({1, 2}), ElementsAre(0, 0, 0));
  EXPECT_THAT(pulses_after_waking({0}), ElementsAre(1, 1, 0));
  clock.sleep_for(999ms);
  EXPECT_THAT(pulses_after_waking({0}), ElementsAre(1, 1, 0));
  clock.sleep_for(1ms);
  EXPECT_THAT(pulses_after_waking({0}), ElementsAre(2, 2, 0));

  // The clock has not moved since the last pulse, yet cable 1 goes from 2 to 3 after the removal
  // and the second enabling.
  registry.remove(*ports[0]);
  registry.set_enabled(true);
  EXPECT_THAT(pulses_after_waking({0, 1, 2}), ElementsAre(2, 3, 0));
  EXPECT_EQ(log.text(), "AT+PR dual send gap 0.0000 ms\n");
}

}  // namespace
}  // namespace vx
