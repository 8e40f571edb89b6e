#pragma once

#include <vector>

#include "ik/model/finger_rig.h"

namespace vx_calib {

/// The hand's joint angles in radians. Zero is the open hand.
using vx_ik::JointVector;

/// One joint vector for each of a list of frames.
using JointTable = std::vector<JointVector>;

}  // namespace vx_calib
