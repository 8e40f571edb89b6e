// One receiver channel, from its measured couplings and IMU readings to a pose in the output frame.
//
// Fill in `params` and `settings`, `reacquire` from a few samples, then `update` once a sample. A tracker that loses
// its coil finds it again by itself if `reacquire_on_loss` is set. Nothing here fails other than by giving no pose.
//
// A dipole field looks the same from p and from −p. Which of the two hemispheres a coil is in is decided when it is
// acquired, from where such a finger can be; after that the tracker keeps to it until told otherwise.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/fingers.h"
#include "magsensor/field/acquisition.h"
#include "magsensor/field/analytic_refinement.h"
#include "magsensor/field/channel_estimator.h"
#include "magsensor/field/track_pose.h"

namespace velmora_magsensor {

struct ChannelTrackerSettings {
  bool use_estimator = true;  ///< It runs only for a calibration with `has_imu_R_ic`.
  bool refine = false;        ///< Fuse the analytically refined position in place of the tracked one.
  bool use_imu = true;        ///< Give the estimator the transmitter's IMU.
  bool stillness_gate = true;

  // While the track is lost.
  bool reacquire_on_loss = false;
  int lost_frames_before_reacquire = 60;
  int reacquire_cooldown_frames = 0;  ///< The pause after a search in vain.
  bool throttle_when_lost = false;    ///< Solve only every `lost_retry_interval` frames; never if that is 0.
  int lost_retry_interval = 0;

  // Acquisition.
  int reacquire_samples = 10;
  bool hemisphere_vote = true;
  double search_z_max_mm = 20;
  double search_x_min_mm = -INFINITY;
  int search_count = 18;
  int channel = -1;  ///< With `hand`, selects the rule for the hemisphere.
  vx::Hand hand = vx::Hand::kLeft;

  AcquisitionOptions search_options() const;
};

struct ChannelSolution {
  // In metres in the transmitter frame.
  TrackResult track;
  ChannelEstimatorOutput estimate;
  RefinedPose refined;
  ChannelEstimatorOutput fused;  ///< The result to use. Without an estimator it is made from `track`.

  // In millimetres in the output frame.
  PoseRecord track_output;  ///< When `track_valid`.
  PoseRecord fused_output;  ///< When `fused.initialised`.

  bool track_valid = false;
  double error = -1;  ///< The track's residual relative to the measurement; −1 without a track.
  bool interference = false;
  int64_t lost_frames = 0;
};

struct ChannelTracker {
  /// Finds the coil in the mean of the samples, starts over from there and replays them, which leaves a result in
  /// `last`. The lists run in step, oldest first. A rate that is not positive keeps the previous one.
  bool reacquire(std::span<const CouplingMatrix> couplings, std::span<const ImuSample> rx_samples,
                 std::span<const ImuSample> tx_samples, double rate_hz);

  /// Returns `last`. A `frame_index` that is not positive counts on from the previous update.
  const ChannelSolution& update(const CouplingMatrix& coupling, const ImuSample& rx, const std::optional<ImuSample>& tx,
                                int32_t frame_index);

  /// Moves the solver, the estimators and `last` to a position in the output frame.
  void reseat(const Eigen::Vector3d& position_mm);

  // Set up by the owner.
  ChannelModelParams params;
  ChannelTrackerSettings settings;
  ChannelEstimatorConfig config;           ///< Rebuilt by `reacquire`.
  std::filesystem::path calibration_path;  ///< Where to look for a tilt file, if anywhere.

  // Kept up to date by the owner.
  std::optional<Eigen::Vector3d> hint_mm;  ///< Where to look first for a lost coil, in the output frame.
  /// Degrees per second. The owner subtracts them from the samples that it passes to `update`.
  std::optional<Eigen::Vector3d> gyro_zero_bias_rx;
  std::optional<Eigen::Vector3d> gyro_zero_bias_tx;
  /// The search for a lost coil is costly. With these two the owner can allow one channel a frame to run it.
  bool anchor_check_allowed = true;
  bool anchor_check_ran = false;  ///< In the latest update.

  bool acquired = false;
  int hemisphere_sign = 1;  ///< Of the receiver's polarity; every measurement is multiplied by it.
  double estimator_rate_hz = 100;
  PoseSolverState solver;
  ChannelEstimator estimator;
  ChannelEstimator estimator_refined;
  RefineState refine_state;

  ChannelSolution last;
  int64_t frame_count = 0;
  int64_t lost_frames = 0;
  int reacquire_cooldown = 0;

 private:
  bool fuses_imu() const { return settings.use_estimator && params.has_imu_R_ic; }
  bool solve_is_due() const;
  void note_track();
  void note_loss(const CouplingMatrix& measured);
  std::optional<Eigen::Vector3d> find_lost_coil(const CouplingMatrix& measured);
  void fuse(const CouplingMatrix& measured, const ImuSample& rx, const std::optional<ImuSample>& tx);
  PoseRecord to_output(const PoseRecord& pose) const;
  void restart_at(const Eigen::Vector3d& position);
};

/// Mirrors the fused pose through the transmitter, in both of its frames, and returns its new position in metres.
/// Empty, with nothing changed, when there is no fused pose or the mirrored one is not finite.
std::optional<Eigen::Vector3d> channel_output_pose_mm(ChannelSolution& solution, const Eigen::Matrix4d& T_pos_rigid,
                                                      const Eigen::Matrix3d& R_att_rigid);

}  // namespace velmora_magsensor
