// The rounds of Stage3: each of the four fingers is taken through its searches, and then the knuckles are probed.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "calib/data/calib_ik_config.h"
#include "calib/fit/calib_geometry.h"
#include "calib/fit/cancel.h"
#include "calib/fit/joint_table.h"
#include "calib/fit/outer_phase.h"

namespace vx_calib {

/// Where the fit stood after one round. The thumb takes no part: its score, phase and flag mean nothing.
struct OuterRoundLog {
  int round = 0;
  double pos_rmse_m = 0.0;  ///< The mean of the four fingers' scores.

  /// The mean orientation error is measured once, before the first round, so its change is always 0.
  double ori_rmse_rad = 0.0;
  double ori_change_deg = 0.0;
  bool ori_warning = false;

  vx::PerFinger<double> scales = {};
  vx::PerFinger<BoneRatios> ratios = {};
  Eigen::Vector3d base_translation = Eigen::Vector3d::Zero();

  std::string phase_label = {};                 ///< The kinds of search in the round, joined by "+".
  vx::PerFinger<double> finger_score = {};      ///< Coil position error, metres.
  vx::PerFinger<OuterPhase> finger_phase = {};  ///< At the start of the round.
  vx::PerFinger<bool> improved = {};            ///< The finger's search result was taken.
};

struct Stage3Result {
  CalibGeometry geometry;
  JointTable q_table;  ///< The joint angles, with that geometry, of the leading frames that took part.
  std::vector<OuterRoundLog> round_log;
};

/// `frames` are prepared ones: `n_anchor` still poses, then the motion, whose time stamps are `monotonic_ns`. Throws a
/// std::runtime_error when it fails or is cancelled, which it can be at the start of each round.
Stage3Result stage3_outer_loop(const std::string& urdf_uri, const CalibGeometry& geometry, const CoilFrames& frames,
                               const CalibIkConfig& config, int n_anchor, std::span<const int64_t> monotonic_ns,
                               CancelFlag cancel);

}  // namespace vx_calib
