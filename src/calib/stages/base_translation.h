// Where the transmitter sits on the hand: the shift that brings the measured coils of the four fingers onto the
// model's, for the open hand and for the fist. Metres.
#pragma once

#include <Eigen/Core>
#include <string>

#include "base/result.h"
#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_frame.h"
#include "calib/data/hand_seed.h"
#include "calib/fit/joint_table.h"
#include "ik/model/kinematic_tree.h"

namespace vx_calib {

template <typename T>
struct OpenAndFist {
  T open;
  T fist;
};

/// How far an estimate of the transmitter's place may stray from where it really is: its error along the palm has a
/// spread of about 1.5 mm over drawn wearers, and was never found beyond 5 mm. A transmitter worn within the range is
/// not refused for that error.
inline constexpr double kPlacementMarginM = 0.006;

/// Fails when the transmitter is farther than `margin_m` outside the stretch of the back of the hand on which it can be
/// worn.
vx::Result<Eigen::Vector3d> check_transmitter_range(const Eigen::Vector3d& translation, double margin_m);

/// A column for each of index, middle, ring and little finger.
using FourPoints = Eigen::Matrix<double, 3, 4>;

/// The coils turned by the base rotation and, for a left hand, mirrored into the model; not yet shifted.
FourPoints base_frame_points(const Eigen::Matrix3d& base_rotation, const CoilFrame& coils, vx::Hand hand);

/// Where the seed puts the coils on `model` at these joint angles.
FourPoints model_coil_points(const vx_ik::KinematicTree& model, const HandSeed& seed, const JointVector& q);

class BaseTranslationFit {
 public:
  /// `still` are the two gestures as they were measured. Throws when the hand model cannot be built.
  BaseTranslationFit(std::string urdf_uri, HandSeed seed, const Eigen::Matrix3d& base_rotation,
                     const OpenAndFist<CoilFrame>& still);

  /// Takes the hand to have been quite flat, and then a typical fist. Fails when, even allowing for how far the
  /// estimate may stray, that puts the transmitter where it cannot be on the back of a hand.
  vx::Result<Eigen::Vector3d> estimate() const;

  /// Estimates again, with the joint angles that fit the gestures best at `translation`. Whatever goes wrong,
  /// `translation` itself is the answer.
  Eigen::Vector3d refine_base_translation(const Eigen::Vector3d& translation, const CalibIkConfig& config) const;

 private:
  Eigen::Vector3d estimate_at(const OpenAndFist<JointVector>& q) const;
  OpenAndFist<JointVector> solve_static_poses(const Eigen::Vector3d& translation, const CalibIkConfig& config) const;

  std::string urdf_uri_;
  HandSeed seed_;
  Eigen::Matrix3d base_rotation_;
  OpenAndFist<CoilFrame> still_;
  vx_ik::KinematicTree model_;
};

}  // namespace vx_calib
