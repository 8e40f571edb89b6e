// An optional second solve for the position alone, which leans on the estimator's orientation.
//
// The tracking solve fits position and orientation freely, so noise in one leaks into the other. Here the orientation
// may move only a little from the fused one. Positions are in metres in the transmitter frame.
#pragma once

#include <Eigen/Core>
#include <numbers>
#include <optional>
#include <vector>

#include "magsensor/field/field_model.h"
#include "magsensor/field/track_pose.h"

namespace velmora_magsensor {

struct RefinedPose {
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  double error = 0;    ///< The residual relative to the measurement.
  double shift_m = 0;  ///< The distance from the tracked position.
  /// How freely the orientation may turn about each of the coil's axes; of unit norm.
  Eigen::Vector3d axis = Eigen::Vector3d::Constant(std::numbers::inv_sqrt3);
};

struct RefineState {
  RefineState() = default;
  explicit RefineState(const ChannelModelParams& params);

  FieldModel model;
  int iterations = 4;
  double reset_distance_m = 0.02;  ///< The reference starts over when the track is further from it.
  Eigen::Vector3d axis_weights = RefinedPose{}.axis;

  std::optional<Eigen::Vector3d> reference;          ///< The last refined position.
  Eigen::Vector3d motion = Eigen::Vector3d::Zero();  ///< Per sample.
  std::vector<Eigen::Vector3d> history;              ///< The last references, oldest first.
};

/// `orientation` takes the coil's axes to the transmitter's. Without a valid track the tracked position is returned.
RefinedPose refine_pose_analytic(RefineState& state, const CouplingMatrix& measured, const TrackResult& track,
                                 const Eigen::Matrix3d& orientation);

}  // namespace velmora_magsensor
