// Stage2: where the transmitter sits on the hand, and how far apart the knuckles are.
#pragma once

#include <Eigen/Core>
#include <optional>
#include <string>

#include "base/result.h"
#include "calib/data/calib_ik_config.h"
#include "calib/data/hand_seed.h"
#include "calib/data/session.h"
#include "calib/stages/stage1.h"

namespace vx_calib {

struct Stage2Result {
  Eigen::Matrix3d base_rotation = Eigen::Matrix3d::Identity();  ///< Stage1's.
  Eigen::Vector3d base_translation = Eigen::Vector3d::Zero();   ///< Metres; of a left hand before it is mirrored.
  FingerVectors bone_lengths = zero_vectors();                  ///< The seed's.
  std::optional<FingerVectors> palm_mcp_m;                      ///< The seed's, with the four fingers' x measured.
};

/// Refuses a fist of no plausible width, and a transmitter that is not on the back of the hand. With a null `config`
/// the first estimate of the translation is not refined.
vx::Result<Stage2Result> run_stage2(const CalibSession& open, const CalibSession& fist, const HandSeed& seed,
                                    const std::string& urdf_uri, const Stage1Result& stage1,
                                    const CalibIkConfig* config);

}  // namespace vx_calib
