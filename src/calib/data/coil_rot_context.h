// The estimate of the hand's geometry that each calibration stage receives, refines and hands on.
#pragma once

#include <Eigen/Core>

#include "calib/data/coil_frame.h"
#include "calib/data/hand_seed.h"

namespace vx_calib {

/// The working values have the names, units and frames of the seed's.
struct CoilRotContext {
  /// Its bone lengths are the reference against which a finger's scale is measured. The knuckles are refined in place.
  HandSeed seed;

  Eigen::Matrix3d base_rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d base_position = Eigen::Vector3d::Zero();
  FingerVectors bone_lengths = zero_vectors();
  FingerVectors coil_offset_rpy_deg = zero_vectors();
  FingerVectors coil_offset_pos_m = zero_vectors();
  FingerVectors coil_tx_bias_m = zero_vectors();
  FingerVectors gyro_bias_dps = zero_vectors();

  /// Every working value starts as the seed's.
  static CoilRotContext from_seed(const HandSeed& seed) {
    return {.seed = seed,
            .base_rotation = seed.base_rotation,
            .base_position = seed.base_position,
            .bone_lengths = seed.bone_lengths,
            .coil_offset_rpy_deg = seed.coil_offset_rpy_deg,
            .coil_offset_pos_m = seed.coil_offset_pos_m,
            .coil_tx_bias_m = seed.coil_tx_bias_m};
  }
};

}  // namespace vx_calib
