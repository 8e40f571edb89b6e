/*
 * Feeds FingerGating runs of frames and checks after each run whether one finger counts as
 * disturbed. Each case starts with a new gating and carries its state and time from run to run.
 * The other fingers stay at confidence 1 and must not be marked.
 */
#include "sdk/finger_gating.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx {
namespace {

/// So many frames of one confidence, and whether the finger is disturbed after the last of them.
struct Stretch {
  int frames;
  float confidence;
  bool disturbed;
  int64_t frame_gap_us = 7812;  // Just under 1/128 s, so that no timer ends on a frame.
};

TEST(FingerGating, EntersAtOnceAndLeavesSlowly) {
  // Six bad frames span five gaps of 7.812 ms, 39 ms, just short of 0.04 s; seven span 47 ms. Then
  // 25 good frames make 195 ms and the 26th 203 ms, while 128 make 999.9 ms. Of the 2 s gaps, nine
  // count as 0.9 s and eleven as 1.1 s.
  const std::pair<const char*, std::vector<Stretch>> cases[] = {
      {"a doubtful coil must be so five times in a row",
       {{4, 0.6F, false}, {1, 0.75F, false}, {4, 0.7F, false}, {1, 0.7F, true}}},
      {"a short disturbance is called off after 0.2 s", {{6, 0.5F, true}, {25, 0.75F, true}, {1, 0.75F, false}}},
      {"a relapse starts the 0.2 s again",
       {{1, 0.5F, true}, {25, 0.9F, true}, {1, 0.5F, true}, {25, 0.9F, true}, {1, 0.9F, false}}},
      {"one of 0.04 s needs an unbroken second above 0.8",
       {{7, 0.5F, true}, {128, 0.9F, true}, {1, 0.8F, true}, {128, 0.9F, true}, {1, 0.9F, false}}},
      {"a long gap counts as 0.1 s", {{7, 0.5F, true}, {9, 0.9F, true, 2'000'000}, {2, 0.9F, false, 2'000'000}}},
      {"time that runs backwards does not count", {{20, 0.5F, true, -1000}, {26, 0.9F, false}}},
  };
  for (const auto& [name, stretches] : cases) {
    FingerGating gating;
    uint64_t time_ns = 5'000'000'000;
    for (const Stretch& stretch : stretches) {
      PerFinger<bool> disturbed{};
      for (int frame = 0; frame < stretch.frames; ++frame) {
        // A negative gap works too: the unsigned sum wraps round and so goes back.
        time_ns += stretch.frame_gap_us * 1000;
        disturbed = gating.update(time_ns, {1, 1, stretch.confidence, 1, 1}, {});
      }
      EXPECT_EQ(disturbed, (PerFinger<bool>{false, false, stretch.disturbed, false, false}))
          << name << ", stretch " << &stretch - stretches.data();
    }
  }
}

}  // namespace
}  // namespace vx
