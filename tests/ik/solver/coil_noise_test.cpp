/*
 * Feeds one finger a synthetic target track and checks the noise estimate after each sample: it
 * should follow random scatter, but neither steady motion nor a lone outlier. The fixture carries
 * time, position and estimates from one feed to the next, so each feed continues the track of the
 * last.
 */
#include "ik/solver/coil_noise.h"

#include <gmock/gmock.h>

#include <random>

namespace vx_ik {
namespace {

constexpr uint64_t kPeriodNs = 8'333'333;

class Noise : public testing::Test {
 protected:
  /// The index's target moving at `speed_mm_s` along x with noise of `sigma_mm` per axis, for `samples` samples.
  void feed(int samples, double sigma_mm, double speed_mm_s = 0, double jump_mm = 0) {
    std::normal_distribution<double> normal(0, sigma_mm);
    for (int i = 0; i < samples; ++i) {
      time_ns += (i % 3 == 0 ? 2 : 1) * kPeriodNs;  // Not evenly spaced.
      position_mm.x() += speed_mm_s * static_cast<double>(time_ns - last_ns) / 1e9;
      last_ns = time_ns;
      const Eigen::Vector3d noise(normal(random), normal(random), normal(random));
      // The jump is added to the first sample alone and not to position_mm, so the track returns
      // at once.
      targets[vx::kIndex].position = (position_mm + noise + Eigen::Vector3d(i == 0 ? jump_mm : 0, 0, 0)) / 1000;
      noise_.add(targets, valid, time_ns);
      estimates.push_back(noise_.rms_mm(vx::kIndex));
    }
  }

  // count must be from 1 to the number of estimates; a larger one would wrap the unsigned start
  // index.
  double mean_of_last(size_t count) const {
    double sum = 0;
    for (size_t i = estimates.size() - count; i < estimates.size(); ++i) sum += estimates[i];
    return sum / static_cast<double>(count);
  }

  CoilNoise noise_;
  vx::PerFinger<vx::Pose> targets;
  vx::PerFinger<bool> valid = {false, true, false, false, false};
  std::mt19937 random{11};
  Eigen::Vector3d position_mm = Eigen::Vector3d(10, 60, -50);
  uint64_t time_ns = 1'000'000'000;
  uint64_t last_ns = time_ns;
  std::vector<double> estimates;
};

TEST_F(Noise, IsTheScatterOfTheTargetsAndNotTheirSteadyMotion) {
  feed(2000, 0.3, 250.0);
  // Three independent axes of 0.3 mm make 0.3 * sqrt(3) = 0.52 mm in all, met here within 5%.
  EXPECT_NEAR(mean_of_last(1000), 0.3 * std::sqrt(3.0), 0.05 * 0.3 * std::sqrt(3.0));
  feed(200, 0.0, 250.0);
  EXPECT_LT(estimates.back(), 1e-6);
}

TEST_F(Noise, ForgetsAJumpOnceItHasPassedAndStartsAgainAfterAGap) {
  feed(17, 0.5);
  EXPECT_EQ(estimates.back(), 0);  // Too few to tell.
  feed(100, 0.0);
  feed(100, 0.0, 0, 20.0);
  // These 100 estimates include the one at the jump itself.
  EXPECT_LT(*std::max_element(estimates.end() - 100, estimates.end()), 1e-6);
  feed(50, 0.5);
  EXPECT_GT(estimates.back(), 0.5);
  valid[vx::kIndex] = false;
  // One invalid sample is enough to drop the history, so 17 new ones are again too few.
  feed(1, 0.5);
  valid[vx::kIndex] = true;
  feed(17, 0.5);
  EXPECT_EQ(estimates.back(), 0);
}

}  // namespace
}  // namespace vx_ik
