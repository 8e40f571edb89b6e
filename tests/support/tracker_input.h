// What a faultless glove would hand the tracker. Needs `vx_ik` and `vx_sim`.
#pragma once

#include "ik/model/axis_map.h"
#include "ik/tracker.h"
#include "sim/hand.h"
#include "sim/sample.h"

namespace vx_test {

/// The frame's time stamp is that of sample `frame_id` of the simulated glove.
inline vx_ik::IkTrackerInput tracker_input(const vx_sim::Truth& truth, vx::Hand hand, uint32_t frame_id) {
  static const vx_ik::AxisMap axes = *vx_ik::AxisMap::from_json(vx_ik::embedded_fnim_json());
  constexpr uint64_t kSamplePeriodNs = 1'000'000'000 / vx_sim::kSampleRateHz;
  vx_ik::IkTrackerInput input{.hand = hand == vx::Hand::kLeft ? 0 : 1,
                              .timestamp_ns = (uint64_t{frame_id} + 1) * kSamplePeriodNs,
                              .frame_id = frame_id,
                              .coils = {}};
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    const vx::Pose pose = axes.apply_recorded(truth.coils_mm[channel]);
    vx_ik::CoilSample& sample = input.coils[channel];
    vx::store_pose(pose, sample.position, sample.orientation);
    sample.valid = true;
  }
  return input;
}

}  // namespace vx_test
