// Decides whether a finger's attitude comes from its coil or from its IMU.
//
// The guard engages when the field is reported disturbed, or when a poorly fitting magnetic attitude walks away from
// the IMU's while the finger hardly turns. It lets go after half a second of good fits. It cannot engage until it has
// once seen the two attitudes together in a clean field.
#pragma once

#include <Eigen/Geometry>
#include <optional>

#include "magsensor/orientation/heading_correction.h"
#include "magsensor/orientation/status_log.h"

namespace velmora_magsensor {

/// Attitudes are finite, and empty where there is none.
struct GuardInput {
  std::optional<Eigen::Quaterniond> magnetic;
  std::optional<Eigen::Quaterniond> imu;
  std::optional<Eigen::Quaterniond> last_output;
  bool interfered = false;
  double error = -1.0;    ///< The relative residual of the magnetic fit.
  double rate_dps = 0.0;  ///< How fast the finger's IMU turns.
};

class AttitudeGuardState {
 public:
  /// One frame.
  void attitudeGuard(const GuardInput& input, const ChannelLog& log);

  /// The attitude is to come from the IMU.
  bool active() const { return active_; }

  /// To be applied to the attitude, wherever it comes from.
  const HeadingCorrection& correction() const { return correction_; }

 private:
  struct AttitudePair {
    Eigen::Quaterniond magnetic;
    Eigen::Quaterniond imu;
  };

  struct Observation {
    std::optional<AttitudePair> pair;
    float confidence = 0.0F;
    std::optional<double> deviation_deg;  ///< Of the magnetic attitude from where the IMU has taken the reference.
  };

  Observation observe(const GuardInput& input) const;
  void consider_engaging(const GuardInput& input, const Observation& now);
  void consider_releasing(const GuardInput& input, const Observation& now);
  bool magnetic_attitude_strays(const Observation& now, double rate_dps) const;
  void renew_reference(const Observation& now);

  bool active_ = false;
  int stray_frames_ = 0;
  int trusted_frames_ = 0;
  std::optional<AttitudePair> reference_;
  std::optional<AttitudePair> previous_;
  HeadingCorrection correction_;
};

}  // namespace velmora_magsensor
