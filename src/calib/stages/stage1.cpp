#include "calib/stages/stage1.h"

#include <fmt/core.h>

#include <cmath>
#include <vector>

#include "calib/data/frame_preparation.h"
#include "calib/data/static_window.h"
#include "calib/fit/calib_geometry.h"
#include "calib/fit/calib_model.h"
#include "calib/stages/open_hand.h"
#include "geometry/rotation.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using vx::Failure;

constexpr double kMinCurlChordM = 0.03;

/// The turns about the open hand's up direction that are tried, in degrees.
constexpr double kFirstTurnDeg = -60.0;
constexpr double kTurnStepDeg = 0.05;
constexpr int kTurnSteps = 2400;

/// The base angles with a pitch of 0. The transmitter's axes are not the model's: its pitch is the base's yaw.
vx::Result<Vector3d> base_angles_from_gravity(std::span<const FrameSignals> still_frames) {
  vx::QuaternionMean attitude;
  bool any = false;
  for (const FrameSignals& frame : still_frames) {
    if (!frame.tx_ahrs_valid) continue;
    attitude.add(frame.tx_ahrs_quat);
    any = true;
  }
  if (!any) return Failure{"Stage1: no valid TX AHRS samples in open_static S2 window"};
  const Vector3d tx_deg = vx::rotation_to_euler_deg(vx::quat_to_rotation(attitude.mean()), vx::kCalibrationGimbalLock);
  return Vector3d(-tx_deg.x() + kOpenPalmRollDeg, 0.0, tx_deg.y());
}

/// How the coil of a finger that really curled moved from the open hand to the fist, in the transmitter's axes, and
/// how far sideways, along the base's x before a left hand is mirrored, a fist takes it for each unit of its move
/// across the palm.
struct CurlMove {
  Vector3d move;
  double sideways_share = 0.0;
};

std::vector<CurlMove> curl_moves(const StaticWindow& open, const StaticWindow& fist, const Vector3d& base_rpy_deg,
                                 const FistSideways& fist_sideways, vx::Hand hand) {
  const Eigen::Matrix3d base = vx::euler_deg_to_rotation(base_rpy_deg);
  // The model's axes are a right hand's: a left hand's are mirrored in x.
  const double mirror = model_mirror(hand).diagonal().x();
  std::vector<CurlMove> moves;
  for (const int finger : kFourFingers) {
    const Vector3d move = fist.mean_pos[finger] - open.mean_pos[finger];
    const Vector3d in_model = base * move;
    if (std::hypot(in_model.y(), in_model.z()) < kMinCurlChordM) continue;
    moves.push_back({move, mirror * fist_sideways[finger]});
  }
  return moves;
}

/// The base rotation at which the moves' sideways (x) parts come nearest to what a fist gives them. It turns the level
/// rotation about the open hand's up direction only, so that gravity stays where the transmitter's attitude put it; a
/// turn in the middle of the angles would tip it by about the product of the turn and the yaw.
Eigen::Matrix3d search_turn(const std::vector<CurlMove>& moves, const Vector3d& level_rpy_deg) {
  const Eigen::Matrix3d level = vx::euler_deg_to_rotation(level_rpy_deg);
  // The level rotation carries the measured gravity to where the open hand puts it.
  const Vector3d up = open_palm_up();
  Eigen::Matrix3d best = level;
  double best_cost = 1e300;
  for (int step = 0; step <= kTurnSteps; ++step) {
    const double turn_deg = step * kTurnStepDeg + kFirstTurnDeg;
    const Eigen::Matrix3d trial = Eigen::AngleAxisd(turn_deg * vx::kRadPerDeg, up) * level;
    double cost = 0.0;
    for (const auto& [move, share] : moves) {
      const Vector3d in_model = trial * move;
      cost += std::pow(in_model.x() - share * std::hypot(in_model.y(), in_model.z()), 2);
    }
    cost /= static_cast<double>(moves.size());
    if (cost < best_cost) {
      best_cost = cost;
      best = trial;
    }
  }
  return best;
}

vx::Result<FingerVectors> gyro_biases(std::span<const FrameSignals> still_frames) {
  FingerVectors biases;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const auto mean = mean_imu(still_frames, finger);
    if (!mean) return Failure{fmt::format("Stage1: no valid imu_gyro samples for finger {} in open S2 window", finger)};
    biases[finger] = mean->gyro_dps;
  }
  return biases;
}

}  // namespace

FistSideways fist_sideways_of(const HandSeed& seed, std::string_view urdf_uri) {
  const CalibModel model = build_calib_model(urdf_uri, normalise_seed_bones(CoilRotContext::from_seed(seed)));
  vx_ik::Kinematics kinematics(model.tree);
  FistSideways shares{};
  for (const int finger : kFourFingers) {
    const Vector3d open = coil_frame_pose(model, kinematics, JointVector::Zero(), finger).translation;
    const Vector3d move = coil_frame_pose(model, kinematics, fist_reference_q(), finger).translation - open;
    shares[finger] = move.x() / std::hypot(move.y(), move.z());
  }
  return shares;
}

vx::Result<Stage1Result> run_stage1(const CalibSession& open, const CalibSession& fist,
                                    const CalibIkConfig::Static& stillness, const FistSideways& fist_sideways) {
  const auto open_window = find_static_window(open, stillness);
  if (!open_window) return open_window.failure();
  if (!open.has_signals()) {
    return Failure{"Stage1 requires tx_ahrs_quat_wxyz + tx_ahrs_valid (schema v2 hardware take)"};
  }
  const std::span<const FrameSignals> still_frames = open_window->of(open.signals);
  const auto level_rpy_deg = base_angles_from_gravity(still_frames);
  if (!level_rpy_deg) return level_rpy_deg.failure();

  const auto fist_window = find_static_window(fist, stillness);
  if (!fist_window) return fist_window.failure();
  const std::vector<CurlMove> moves = curl_moves(*open_window, *fist_window, *level_rpy_deg, fist_sideways, open.hand);
  if (moves.empty()) return Failure{"Stage1 c': no finger curled far enough (YZ chord < 30 mm)"};
  const Eigen::Matrix3d base = search_turn(moves, *level_rpy_deg);
  const Vector3d rpy_deg = vx::rotation_to_euler_deg(base, vx::kCalibrationGimbalLock);

  const auto biases = gyro_biases(still_frames);
  if (!biases) return biases.failure();
  return Stage1Result{
      .base_rotation = vx::euler_deg_to_rotation(rpy_deg), .base_rpy_deg = rpy_deg, .gyro_bias_dps = *biases};
}

}  // namespace vx_calib
