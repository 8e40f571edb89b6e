// Stage1: how the transmitter is turned on the hand, and the biases of the fingers' gyroscopes.
//
// The open hand rests as calib/stages/open_hand.h describes, so the transmitter's attitude against gravity gives two of
// the three angles.
// The third, a turn about the open hand's up direction that leaves gravity where it is, is the one at which the fingers
// curl without moving sideways. A left and a right hand are treated alike.
#pragma once

#include <Eigen/Core>

#include "base/result.h"
#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_frame.h"
#include "calib/data/session.h"

namespace vx_calib {

struct Stage1Result {
  Eigen::Matrix3d base_rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d base_rpy_deg = Eigen::Vector3d::Zero();
  FingerVectors gyro_bias_dps = zero_vectors();
};

/// Refuses recordings that are not still enough, and a fist in which no finger has curled.
vx::Result<Stage1Result> run_stage1(const CalibSession& open, const CalibSession& fist,
                                    const CalibIkConfig::Static& stillness = {});

}  // namespace vx_calib
