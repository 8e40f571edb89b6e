#pragma once

#include <Eigen/Core>
#include <vector>

namespace vx_calib {

/// The hand's joint angles in radians, in the model's order. Zero is the open hand.
using JointVector = Eigen::Matrix<double, 26, 1>;

/// One joint vector for each of a list of frames.
using JointTable = std::vector<JointVector>;

}  // namespace vx_calib
