// How much the coil targets scatter from frame to frame, estimated from the targets alone.
//
// A finger that moves at a steady pace, or speeds up slowly, changes its target by nearly the same from one sample to
// the next; noise does not. So the second difference d = (p₂ − p₁) − r·(p₁ − p₀), r = t₂₋₁ / t₁₋₀, is mostly noise:
// for independent noise of variance σ² in each axis of each target, |d|² / (1 + (1 + r)² + r²) is σ² times a
// chi-square of three degrees of freedom. Each finger's σ² is taken from the median of that over its last samples, so
// that a jump of the target, or a few absurd samples, are forgotten as soon as they have passed.
//
// A target that moves by more than noise between samples, as when the host polls seldom, counts as noise too. The
// estimate errs toward the larger.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <optional>

#include "base/fingers.h"
#include "geometry/pose.h"

namespace vx_ik {

class CoilNoise {
 public:
  /// With the targets of a new sample, and when it was measured. A finger that is not valid starts again.
  void add(const vx::PerFinger<vx::Pose>& targets, const vx::PerFinger<bool>& valid, std::optional<uint64_t> time_ns);

  /// The scatter of the finger's target, RMS over the three axes together; 0 until half a window of samples has come.
  double rms_mm(int finger) const { return rms_mm_[finger]; }

 private:
  /// About a quarter of a second of samples.
  static constexpr int kWindow = 31;

  struct Finger {
    int held = 0;  ///< Of the two targets before.
    Eigen::Vector3d last = Eigen::Vector3d::Zero();
    Eigen::Vector3d before = Eigen::Vector3d::Zero();
    std::array<double, kWindow> variances_mm2{};  ///< A ring, each from one second difference.
    int count = 0;
    int next = 0;
  };

  void add_variance(Finger& finger, double variance_mm2);
  static double median_variance_mm2(const Finger& finger);

  vx::PerFinger<Finger> fingers_;
  vx::PerFinger<double> rms_mm_{};
  std::optional<uint64_t> last_ns_;
  std::optional<uint64_t> before_ns_;
};

}  // namespace vx_ik
