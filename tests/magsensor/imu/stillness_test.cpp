/*
 * Tests the detector that decides from the last ten samples whether a sensor is at rest. Each call
 * pushes one acceleration and one rate into two StillWindow objects, and the verdict rests on both
 * windows.
 */
#include "magsensor/imu/stillness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora_magsensor {
namespace {

// Keeps the two windows between calls, so a fresh Detector starts without history.
struct Detector {
  bool operator()(float acc, float rate) {
    return still_detect(acc_window, rate_window, kZeroBiasStillThresholds, acc, rate);
  }

  StillWindow acc_window;
  StillWindow rate_window;
};

TEST(Stillness, NeedsTenSamplesWithinEveryLimit) {
  struct Case {
    const char* name;
    float acc[2];  // The samples alternate between the two values, ending on the second.
    float rate[2];
    bool still;
  };
  const Case cases[] = {
      {"rate at its limit", {9.81F, 9.81F}, {0.04F, 0.04F}, true},
      {"rate beyond it", {9.81F, 9.81F}, {0.0401F, 0.0401F}, false},
      {"light", {8.9F, 8.9F}, {0, 0}, true},
      {"too light", {8.8F, 8.8F}, {0, 0}, false},
      {"too heavy", {10.8F, 10.8F}, {0, 0}, false},
      {"humming", {9.76F, 9.86F}, {0.038F, 0}, true},
      {"shaken", {9.74F, 9.88F}, {0, 0}, false},
      {"rocked", {9.81F, 9.81F}, {0.042F, 0}, false},
      {"no number", {NAN, NAN}, {0, 0}, false},
  };
  for (const Case& c : cases) {
    Detector detect;
    // Nine samples are never enough, however quiet they are.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(detect(c.acc[i % 2], c.rate[i % 2])) << c.name;
    EXPECT_EQ(detect(c.acc[1], c.rate[1]), c.still) << c.name;
    const float score =
        stillness_score(detect.acc_window, detect.rate_window, kZeroBiasStillThresholds, c.acc[1], c.rate[1]);
    // The score must agree with the verdict, with 1 as the border; NaN is exempt.
    EXPECT_TRUE(std::isnan(c.acc[1]) || (score <= 1) == c.still) << c.name;
  }
}

TEST(Stillness, AKnockIsForgottenAfterTenSamples) {
  Detector detect;
  detect(11, 0);
  // The knock is still among the ten until the call after this loop pushes it out.
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(detect(9.81F, 0));
  EXPECT_TRUE(detect(9.81F, 0));
}

TEST(Stillness, RoundingErrorsDoNotStayInTheSums) {
  StillWindow window;
  // Its square is 1e12, where neighbouring floats lie 65536 apart, so a plain running float sum
  // would lose the later squares of 81 and 121.
  window.push(1e6F);
  for (int i = 1; i < 1000; ++i) window.push(i % 2 == 0 ? 9.0F : 11.0F);
  EXPECT_NEAR(window.variance(), 1.0, 1e-3);
}

}  // namespace
}  // namespace velmora_magsensor
