// Stage1: how the transmitter is turned on the hand, and the biases of the fingers' gyroscopes.
//
// The open hand rests as calib/stages/open_hand.h describes, so the transmitter's attitude against gravity gives two of
// the three angles.
// The third, a turn about the open hand's up direction that leaves gravity where it is, is the one at which the fingers
// curl as a fist closes: a fist draws the fingers together, so each one moves a little sideways as it curls, by as much
// as the seed's hand moves from straight to a typical fist. A left and a right hand are treated alike.
#pragma once

#include <Eigen/Core>
#include <string_view>

#include "base/result.h"
#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_frame.h"
#include "calib/data/hand_seed.h"
#include "calib/data/session.h"

namespace vx_calib {

/// For each of the four fingers, how far its coil moves sideways, along the model's x toward the thumb's side, for each
/// unit that it moves across the palm as the hand closes into a fist. In the model's axes, which are a right hand's.
using FistSideways = vx::PerFinger<double>;

/// The sideways shares of the seed's hand, curled from straight to a typical fist.
FistSideways fist_sideways_of(const HandSeed& seed, std::string_view urdf_uri);

struct Stage1Result {
  Eigen::Matrix3d base_rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d base_rpy_deg = Eigen::Vector3d::Zero();
  FingerVectors gyro_bias_dps = zero_vectors();
};

/// Refuses recordings that are not still enough, and a fist in which no finger has curled.
vx::Result<Stage1Result> run_stage1(const CalibSession& open, const CalibSession& fist,
                                    const CalibIkConfig::Static& stillness = {},
                                    const FistSideways& fist_sideways = {});

}  // namespace vx_calib
