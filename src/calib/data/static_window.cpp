/*
 * Scores stretches of frames by how far the coil positions scatter, finds the stillest stretch,
 * and averages poses or IMU readings over given frames. The search runs in two passes, first over
 * the start with the shortest sufficient windows, then over the end from the best start.
 * static_anchor_frames takes the window found, with its mean positions, and adds mean orientations
 * from the same frames.
 */
#include "calib/data/static_window.h"

#include <limits>

#include "geometry/rotation.h"

namespace vx_calib {
namespace {

using vx::kFingerCount;

// Needs at least one frame, as it divides by their number. window_variance returns early without
// frames, and the search's windows hold at least one.
FingerVectors mean_positions(std::span<const CoilFrame> frames) {
  FingerVectors mean = zero_vectors();
  for (const CoilFrame& frame : frames) {
    for (int finger = 0; finger < kFingerCount; ++finger) mean[finger] += frame[finger].position;
  }
  for (Eigen::Vector3d& position : mean) position /= static_cast<double>(frames.size());
  return mean;
}

/// The stillest of the windows that were offered; among equals the first.
struct Stillest {
  FrameRange window;
  double variance = std::numeric_limits<double>::infinity();

  void offer(const CoilFrames& coils, const FrameRange& candidate) {
    const double candidate_variance = window_variance(candidate.of(coils));
    // A NaN variance compares false here, so it never displaces a window.
    if (candidate_variance < variance) *this = {candidate, candidate_variance};
  }

  bool found() const { return variance < std::numeric_limits<double>::infinity(); }
};

}  // namespace

double window_variance(std::span<const CoilFrame> frames) {
  if (frames.empty()) return std::numeric_limits<double>::infinity();
  const FingerVectors mean = mean_positions(frames);
  double sum = 0.0;
  for (const CoilFrame& frame : frames) {
    for (int finger = 0; finger < kFingerCount; ++finger) sum += (frame[finger].position - mean[finger]).squaredNorm();
  }
  // Three coordinates for each of five coils. If one coil is 2 mm further along x in the second of
  // two frames, each deviates by 1 mm, and 2e-6 / 30 gives about 6.7e-8 m².
  return sum / (3.0 * kFingerCount * static_cast<double>(frames.size()));
}

vx::Result<StaticWindow> find_static_window(const CalibSession& session, const CalibIkConfig::Static& limits) {
  const int count = session.n_frames();
  if (count < 1 || session.monotonic_ns.size() != session.coils.size()) return vx::Failure{"static window: bad args"};
  if (limits.duration_s <= 0 || limits.max_pos_var_m2 <= 0) {
    return vx::Failure{"static window: non-positive window/threshold"};
  }

  // The start is chosen among the shortest windows that last long enough.
  const double duration_ns = whole_nanoseconds(limits.duration_s);
  Stillest stillest;
  // With frames 10 ms apart and 0.5 s asked for, start 0 gets end 50, a window of 51 frames. Each
  // search resumes at the previous end, which relies on time not running backwards.
  for (int begin = 0, end = 0; begin < count; ++begin) {
    end = session.first_frame_after(begin, duration_ns, end);
    // Too little time is left from this start, and later starts would have even less.
    if (end == count) break;
    stillest.offer(session.coils, {begin, end});
  }
  if (!stillest.found()) return vx::Failure{"static window: no window of required duration"};

  // From that start, a longer window may be stiller yet.
  const FrameRange shortest = stillest.window;
  // Each offer averages its window afresh, so the work grows with the square of the number of
  // frames left.
  for (int end = shortest.end + 1; end < count; ++end) stillest.offer(session.coils, {shortest.begin, end});
  if (stillest.variance > limits.max_pos_var_m2) return vx::Failure{"static window: variance above threshold"};

  return StaticWindow{stillest.window, mean_positions(stillest.window.of(session.coils))};
}

Eigen::Quaterniond mean_orientation(std::span<const CoilFrame> frames, int finger) {
  vx::QuaternionMean orientation;
  for (const CoilFrame& frame : frames) orientation.add(frame[finger].orientation);
  return orientation.mean();
}

std::optional<FingerImu> mean_imu(std::span<const FrameSignals> frames, int finger) {
  FingerImu sum;
  int count = 0;
  for (const FrameSignals& frame : frames) {
    const FingerImu& imu = frame.imus[finger];
    if (!imu.valid) continue;
    sum.acc_g += imu.acc_g;
    sum.gyro_dps += imu.gyro_dps;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return FingerImu{sum.acc_g / count, sum.gyro_dps / count};
}

vx::Result<CoilFrame> static_anchor_frames(const CalibSession& session, const CalibIkConfig& config) {
  const auto window = find_static_window(session, config.static_window);
  if (!window) return window.failure();
  CoilFrame anchor;
  for (int finger = 0; finger < kFingerCount; ++finger) {
    anchor[finger] = {window->mean_pos[finger], mean_orientation(window->of(session.coils), finger)};
  }
  return anchor;
}

}  // namespace vx_calib
