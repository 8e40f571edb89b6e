// Choosing the frames that a fit works on.
//
// Joint angles are solved for a window at the start of a recording. Geometries are judged on a few keyframes of that
// window, which cover a finger's range of motion evenly however long it lingered anywhere.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_frame.h"
#include "calib/fit/joint_table.h"

namespace vx_calib {

struct Keyframe {
  int frame = 0;  ///< The index into the window.
  double weight = 1.0;

  bool operator==(const Keyframe&) const = default;
};

using Keyframes = std::vector<Keyframe>;

/// From the lower of the two ends to the higher, both included. Only the last step may be shorter than `step`.
std::vector<double> make_grid(double lo, double hi, double step);

/// The rate of the median time step; the glove's nominal rate where the stamps tell none.
double estimate_fs_hz(std::span<const int64_t> monotonic_ns);

/// How many of a recording's `n_frames` make up its first `duration_s` seconds. At least one.
int leading_frame_count(std::span<const int64_t> monotonic_ns, int n_frames, double duration_s);

/// At most `wanted` of the positions 0 to `count` − 1, evenly spread from the first to the last.
std::vector<int> spread_evenly(int count, int wanted);

struct AxisBins {
  int axis = 0;  ///< x, y or z.
  bool descending = false;
  int n_bins = 1;
  int frames_per_bin = 1;
  double end_weight = 1.0;  ///< Of the first and the last bin. A weight that is not positive stands for 1.
  double anchor_weight = 1.0;
};

/// The `n_anchor` leading frames, then, bin after bin, frames from equal parts of the range that the finger's coil
/// covers along one axis in the rest of the window.
Keyframes urdf_axis_bins(std::span<const CoilFrame> window, int n_anchor, int finger, const AxisBins& bins);

/// The keyframes on which candidates are compared: all that weigh more than 1, and ten of the others.
Keyframes inner_frame_subset(const Keyframes& keyframes);

struct KeyframePlan {
  CoilFrames frames;                          ///< The window: the anchors and the first seconds of the motion.
  vx::PerFinger<Keyframes> finger_keyframes;  ///< None for the thumb.
  JointTable q_init;                          ///< A first guess for each frame of the window.
};

/// `frames` are `n_anchor` still poses, of which the second is a fist, and then the motion, whose time stamps are
/// `monotonic_ns`. Throws a std::runtime_error when there is no motion.
KeyframePlan stage3_keyframe_plan(const CoilFrames& frames, const CalibIkConfig& config, int n_anchor,
                                  std::span<const int64_t> monotonic_ns);

}  // namespace vx_calib
