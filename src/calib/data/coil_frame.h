// The values that the calibration keeps for each of the five fingers.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "base/fingers.h"
#include "geometry/pose.h"

namespace vx_calib {

/// The five finger coils at one instant. Positions are in metres.
using CoilFrame = vx::PerFinger<vx::Pose>;
using CoilFrames = std::vector<CoilFrame>;

using FingerVectors = vx::PerFinger<Eigen::Vector3d>;

inline FingerVectors zero_vectors() {
  FingerVectors vectors;
  vectors.fill(Eigen::Vector3d::Zero());
  return vectors;
}

}  // namespace vx_calib
