/*
 * Checks which IMU samples are accepted and how a bounded history discards its oldest entries.
 */
#include "magsensor/imu/imu_sample.h"

#include <gmock/gmock.h>

#include <cmath>

namespace velmora_magsensor {
namespace {

TEST(ImuSample, IsValidWhenFiniteAndBetweenFreeFallAndImpact) {
  // The length of the acceleration decides: 1 g here passes, while 0.1 g and the 5 g of (3, 4, 0)
  // below do not.
  EXPECT_TRUE(imu_sample_valid({{0, 0.6, 0.8}, {2000, 0, 0}}));
  EXPECT_FALSE(imu_sample_valid({{0, 0, 0.1}, {0, 0, 0}}));
  EXPECT_FALSE(imu_sample_valid({{3, 4, 0}, {0, 0, 0}}));
  EXPECT_FALSE(imu_sample_valid({{NAN, 0, 1}, {0, 0, 0}}));
  EXPECT_FALSE(imu_sample_valid({{0, 0, 1}, {0, INFINITY, 0}}));
}

TEST(ImuSample, AHistoryKeepsTheNewestTen) {
  std::vector<int> history;
  for (int i = 0; i < 12; ++i) push_imu_history(history, i);
  EXPECT_THAT(history, testing::ElementsAre(2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
}

}  // namespace
}  // namespace velmora_magsensor
