// Finding the stretch of a recording in which the hand was stillest, and averaging over it.
#pragma once

#include <optional>
#include <span>

#include "base/result.h"
#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_frame.h"
#include "calib/data/session.h"

namespace vx_calib {

struct FrameRange {
  int begin = 0;
  int end = 0;  ///< The last frame, included.

  /// The range's part of a vector that has one entry per frame.
  template <typename T>
  std::span<const T> of(const std::vector<T>& per_frame) const {
    return std::span(per_frame).subspan(begin, end - begin + 1);
  }
};

struct StaticWindow : FrameRange {
  FingerVectors mean_pos = zero_vectors();
};

/// The population variance of the 15 coil coordinates, averaged, in m². Infinite without frames.
double window_variance(std::span<const CoilFrame> frames);

/// The window of least variance that lasts at least `limits.duration_s`; it fails when even that one varies too much.
vx::Result<StaticWindow> find_static_window(const CalibSession& session, const CalibIkConfig::Static& limits);

Eigen::Quaterniond mean_orientation(std::span<const CoilFrame> frames, int finger);

/// The mean of the finger's valid readings; empty when there are none.
std::optional<FingerImu> mean_imu(std::span<const FrameSignals> frames, int finger);

/// A still gesture as one frame: the mean over its stillest window.
vx::Result<CoilFrame> static_anchor_frames(const CalibSession& session, const CalibIkConfig& config);

}  // namespace vx_calib
