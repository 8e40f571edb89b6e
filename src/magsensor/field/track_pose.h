// The magnetic solve of one sample: from a measured coupling to a smoothed pose in the transmitter frame.
#pragma once

#include <cmath>

#include "magsensor/field/pose_record.h"
#include "magsensor/field/pose_solver.h"

namespace velmora_magsensor {

enum class TrackStatus { kNotRun, kNotPrepared, kNotFinite, kNoSignal, kSolveFailed, kTracked };

/// The position, in metres, is filtered; the orientation is as solved.
struct TrackResult : PoseRecord {
  TrackStatus status = TrackStatus::kNotRun;
  bool valid = false;  ///< The status is `kTracked`.
  CorrectedCoupling coupling;
  double cost = INFINITY;
};

TrackResult track_pose(PoseSolverState& state, const CouplingMatrix& measured);

}  // namespace velmora_magsensor
