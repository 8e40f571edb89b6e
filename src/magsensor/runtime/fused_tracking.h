// The measuring half of a channel with an IMU, common to the fingers and the wrist: acquires the coil, runs its
// tracker, judges the field, and keeps the tracker in the hemisphere where the coil can be.
#pragma once

#include <optional>

#include "magsensor/field/channel_tracker.h"
#include "magsensor/orientation/channel_orientation.h"
#include "magsensor/orientation/position_store.h"
#include "magsensor/runtime/acquisition_buffer.h"
#include "magsensor/runtime/channel_state.h"

namespace velmora_magsensor {

/// What the tracker has for one frame.
struct Measurement {
  enum class Quality {
    kNoPose,
    kUnusable,  ///< Solved, but the fused pose is missing, or is one that the coil cannot have.
    kUsable,
  };

  const ChannelSolution& solution;
  Quality quality = Quality::kNoPose;

  /// The position of the tracking solve, if finite; mirrored when the tracker was turned over in this frame.
  std::optional<Eigen::Vector3d> position_mm = std::nullopt;

  /// Interference has just ended, and the tracker starts over from the channel's last position.
  bool reanchored = false;
};

class FusedTracking {
 public:
  FusedTracking(int channel, vx::Hand hand, const ChannelModelParams& model, ImuStage& imus, StatusLog& log);

  /// One frame; empty until the coil has been acquired. `was_interfered` tells of the channel's last output.
  std::optional<Measurement> measure(const FrameInput& input, SearchBudget& budget, const PositionStore& positions,
                                     bool was_interfered);

  /// Also for a coil acquired later on: acquiring it starts its estimators over, with every indicator on.
  void setGuardLevel(GuardLevel level);

  ChannelOrientation& orientation() { return orientation_; }

  /// Those of both estimators.
  const IndicatorSwitches& indicators() const { return tracker_.estimator.indicators; }

 private:
  bool acquire(const FrameInput& input, SearchBudget& budget);
  void track(const FrameInput& input, SearchBudget& budget);
  void applyGyroBiasesToChannels();
  void applyGuardLevelToEstimators();
  Measurement place(const std::optional<Eigen::Vector3d>& resume_at_mm);
  bool mirror_image_is_nearer(const Eigen::Vector3d& position_mm) const;
  bool turn_over();
  std::optional<Eigen::Vector3d> solved_position_mm(bool mirrored) const;

  int channel_;
  vx::Hand hand_;
  const ImuStage& imus_;
  ChannelTracker tracker_;
  AcquisitionBuffer acquisition_;
  ChannelOrientation orientation_;
  GuardLevel guard_level_ = GuardLevel::kStrict;  ///< That of a fresh estimator, with every indicator on.
};

}  // namespace velmora_magsensor
