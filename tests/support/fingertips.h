// A hand frame of the C interface against the simulated truth.
#pragma once

#include "sim/hand.h"
#include "vx_sdk.h"

namespace vx_test {

inline Eigen::Vector3d fingertip_m(const vx_sdk_hand_frame& frame, int finger) {
  return Eigen::Vector3f(frame.position[VX_SDK_TIP_LINK(finger)]).cast<double>();
}

/// The root mean square distance over all five fingertips of many frames.
class FingertipError {
 public:
  void add(const vx_sdk_hand_frame& frame, const vx_sim::Truth& truth) {
    for (int finger = 0; finger < VX_SDK_FINGER_COUNT; ++finger, ++count_) {
      sum_m2_ += (fingertip_m(frame, finger) - truth.fingertip_m(finger)).squaredNorm();
    }
  }

  double rms_mm() const { return std::sqrt(sum_m2_ / count_) * vx::kMmPerM; }

 private:
  double sum_m2_ = 0;
  int count_ = 0;
};

}  // namespace vx_test
