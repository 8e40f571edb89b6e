// The attitude fields of a pose, and the axes in which a finished frame is published.
#pragma once

#include "magsensor/field/pose_record.h"
#include "magsensor/runtime/runtime_frame.h"

namespace velmora_magsensor {

/// Sets the quaternion as it is given, and the Euler angles to match.
void write_pose_attitude(const Eigen::Quaterniond& attitude, ChannelPose& pose);

/// Makes the pose valid and gives it the record's position and attitude.
void write_pose(const PoseRecord& record, ChannelPose& pose);

/// Turns every channel's attitude, valid or not, by half a turn about its own z, so that a straight finger has the
/// transmitter's axes. The vectors of the channels' IMUs go into those same axes, for the nominal mounting.
void compute_output_euler(RuntimeFrame& frame);

}  // namespace velmora_magsensor
