// One channel of the simulated glove, in the forms that the field model and the tracker take.
#pragma once

#include <random>
#include <vector>

#include "geometry/rotation.h"
#include "magsensor/field/channel_tracker.h"
#include "sim/param_files.h"
#include "sim/wearer.h"

namespace vx_test {

namespace mag = velmora_magsensor;

inline mag::ChannelModelParams channel_params(const vx_sim::GloveParams& glove, int channel) {
  return mag::parse_channel_model(mag::split_lines(vx_sim::channel_text(glove.transmitter, glove.receivers[channel])));
}

/// The factory glove with multipoles of a few per cent at the nearest range.
inline vx_sim::GloveParams glove_with_multipoles() {
  vx_sim::GloveParams glove = vx_sim::default_params();
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 5; ++i) glove.transmitter.quadrupoles[k][i] = 5e-5 * std::sin(1.0 + 7 * k + 2 * i);
    for (int i = 0; i < 7; ++i) glove.transmitter.octupoles[k][i] = 1e-5 * std::cos(2.0 + 5 * k + 2 * i);
  }
  return glove;
}

/// Rounded as on the wire.
inline mag::CouplingMatrix as_received(const vx_sim::Coupling& coupling) {
  return 0.05 * (coupling.transpose() / 0.05).array().round();
}

inline mag::ImuSample as_received(const vx_sim::ImuReading& reading) { return {reading.acc_g, reading.gyro_dps}; }

/// Set up as the runtime does it.
inline mag::ChannelTracker make_tracker(const vx_sim::GloveParams& glove, int channel,
                                        vx::Hand hand = vx::Hand::kRight) {
  mag::ChannelTracker tracker;
  tracker.params = channel_params(glove, channel);
  tracker.settings = {.reacquire_on_loss = true,
                      .reacquire_cooldown_frames = 120,
                      .throttle_when_lost = true,
                      .lost_retry_interval = 25,
                      .channel = channel,
                      .hand = hand};
  return tracker;
}

/// Acquires from ten equal samples of a hand at rest.
inline bool acquire(mag::ChannelTracker& tracker, const mag::CouplingMatrix& coupling) {
  const std::vector<mag::ImuSample> imu(10);
  return tracker.reacquire(std::vector(10, coupling), imu, imu, vx_sim::kSampleRateHz);
}

/// 45 to 200 mm away and turned any way; below the transmitter, or level with it and in front.
inline vx::RigidTransform random_finger_pose_mm(std::mt19937& random) {
  std::normal_distribution<double> normal;
  const auto gaussian = [&] { return normal(random); };
  while (true) {
    const double range_mm = std::uniform_real_distribution(45.0, 200.0)(random);
    const Eigen::Vector3d p = range_mm * Eigen::Vector3d(Eigen::Vector3d::NullaryExpr(gaussian)).normalized();
    const Eigen::Quaterniond q(Eigen::Vector4d(Eigen::Vector4d::NullaryExpr(gaussian)));
    if (p.z() < -20 || (p.z() < 20 && p.y() > 0)) return {q.normalized().toRotationMatrix(), p};
  }
}

struct PoseError {
  PoseError(const mag::PoseRecord& pose_mm, const vx::RigidTransform& truth_mm)
      : mm((pose_mm.position - truth_mm.translation).norm()),
        deg(vx::quat_angle_deg(pose_mm.quat, Eigen::Quaterniond(truth_mm.rotation))) {}

  double mm;
  double deg;
};

}  // namespace vx_test
