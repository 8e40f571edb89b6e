// Following one coil from sample to sample. Positions are in metres in the transmitter frame.
//
// While the solver is locked it starts from its last pose. Three rejected solves in a row drop the lock; a new one
// comes from an anchor, a position that the caller supplies, or from a quick search if `free_search` allows one.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <optional>

#include "magsensor/field/field_model.h"
#include "magsensor/field/position_filter.h"

namespace velmora_magsensor {

struct PoseSolverState {
  bool prepared = false;
  bool free_search = true;
  FieldModel model;
  double k_rx_rms = 0.05;
  Eigen::Matrix4d T_pos_rigid = Eigen::Matrix4d::Identity();

  bool locked = false;
  CoilPose last_pose;  ///< The last accepted solution, unfiltered.
  double last_cost = INFINITY;
  int miss_count = 0;                     ///< Locked solves rejected in a row.
  std::optional<Eigen::Vector3d> anchor;  ///< Until it has been used.
  PositionFilter filter;
  int64_t solve_count = 0;  ///< Since the last reset.
};

/// Starts over with a new calibration. Only `free_search` keeps its value.
void prepare_field_model(PoseSolverState& state, const ChannelModelParams& params, double rate_hz);

/// Drops the lock and restarts the position filter. The next solve starts from the anchor if there is one.
void reset_track_quality(PoseSolverState& state, const std::optional<Eigen::Vector3d>& anchor);

/// Whether a position is low enough in the output frame for a finger.
bool is_on_finger_side(const PoseSolverState& state, const Eigen::Vector3d& position);

/// The pose that explains the measurement, if a believable one is found; it becomes the lock. `range_m` is the
/// distance from which the free search starts.
std::optional<CoilPose> track_solve(PoseSolverState& state, const CorrectedCoupling& coupling, double range_m);

}  // namespace velmora_magsensor
