/*
 * Fills the attitude fields of poses and, as the last step on a frame, turns attitudes and IMU
 * vectors into the published axes.
 */
#include "magsensor/runtime/output_attitude.h"

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

/// q ⊗ (half a turn about z), written out so that nothing is rounded.
Eigen::Quaterniond half_turned(const Eigen::Quaterniond& q) { return {-q.z(), q.y(), -q.x(), q.w()}; }

// Maps (1, 2, 3) to (-2, -1, -3), and applying it again gives back the input.
Eigen::Vector3d output_from_imu(const Eigen::Vector3d& v) { return {-v.y(), -v.x(), -v.z()}; }

}  // namespace

void write_pose_attitude(const Eigen::Quaterniond& attitude, ChannelPose& pose) {
  pose.quaternion = attitude;
  pose.euler_deg = vx::rotation_to_euler_deg(vx::quat_to_rotation(attitude));
}

void write_pose(const PoseRecord& record, ChannelPose& pose) {
  pose.position = record.position;
  pose.euler_deg = record.euler_deg;
  pose.quaternion = record.quat;
  pose.valid = true;
}

// Call this exactly once per frame: a second call would turn both the attitudes and the IMU
// vectors back.
void compute_output_euler(RuntimeFrame& frame) {
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    ChannelPose& pose = frame.channels[channel];
    write_pose_attitude(half_turned(pose.quaternion), pose);
    ImuBlock& imu = frame.imu[channel];
    imu.acc_g = output_from_imu(imu.acc_g);
    imu.gyro_dps = output_from_imu(imu.gyro_dps);
  }
}

}  // namespace velmora_magsensor
