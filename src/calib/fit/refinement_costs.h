// The residuals of the joint refinement (calib/fit/joint_refinement.h): a measured coil against the model's, and the
// fingertip gap of a pinch. Each has a block of the frame's joint angles as its first block, and the hand's measures
// that move it as the others. A coil moves with its own finger's joints alone, so a frame's angles can be held finger
// by finger, each finger's an `AngleBlock` (calib/fit/costs.h).
//
// Lengths are metres, in the model's axes. A coil's Jacobians are analytic, the bones' derivatives in a finger's shape
// among them (calib/fit/calib_geometry.h): a finger's measures move its coil along the axes that the kinematics gives,
// without turning it. A fingertip gap's Jacobians in a finger's measures are forward
// differences, for which a new measure rebuilds the finger's chain; only the few frames where a pinch's tips meet have
// one. Neither allocates when evaluated.
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "calib/data/calib_ik_config.h"
#include "calib/fit/calib_geometry.h"
#include "calib/fit/calib_model.h"
#include "calib/fit/costs.h"
#include "ik/solver/coil_residual.h"

namespace vx_calib {

// A knuckle is fitted in y and z, as the knuckle probe moves it; its x, its place among the others, stays.
inline constexpr int kKnuckleSize = 2;
// A transmitter bias, like the pinch fit's, is fitted in the transmitter's x and y.
inline constexpr int kBiasSize = 2;

/// A finger's fitted measures: scale against the staged finger, r_pp and, but for the thumb, r_mp.
using Shape = std::array<double, 3>;

inline int shape_size(int finger) { return finger == vx::kThumb ? 2 : 3; }

/// What shapes a finger in the model: its shape, its knuckle's y and z, and its coil's shift along the last bone.
struct FingerValues {
  const double* shape = nullptr;
  const double* knuckle = nullptr;
  const double* coil_z = nullptr;
};

/// The model whose measures each cost sets before it is evaluated. Ceres evaluates one cost at a time.
class ShapedHand {
 public:
  ShapedHand(std::string_view urdf_uri, CalibGeometry geometry);

  const CalibModel& model() const { return model_; }
  const CalibGeometry& geometry() const { return geometry_; }
  vx_ik::Kinematics& kinematics() { return kinematics_; }

  /// A null knuckle or coil shift leaves it where it is.
  void set_finger(int finger, const FingerValues& values) {
    geometry_.s_f[finger] = values.shape[0];
    geometry_.ratios[finger].r_pp = values.shape[1];
    if (finger != vx::kThumb) geometry_.ratios[finger].r_mp = values.shape[2];
    if (values.knuckle != nullptr) (*geometry_.seed.palm_mcp_m)[finger].tail<2>() = Eigen::Vector2d(values.knuckle);
    if (values.coil_z != nullptr) geometry_.seed.coil_offset_pos_m[finger].z() = *values.coil_z;
    apply_finger_geometry(model_, geometry_, finger);
  }

  /// The axes that `joint`'s placement is written in, as the kinematics last moved them: its parent joint's, or the
  /// model's own where it has none. A move of the placement moves the joint, and all that it carries, along them.
  Eigen::Matrix3d placement_axes(int joint) const;

 private:
  CalibGeometry geometry_;
  CalibModel model_;
  vx_ik::Kinematics kinematics_;
  std::vector<std::optional<int>> parent_frames_;  ///< For each joint, a frame at its parent's origin and in its axes.
};

/// One measured coil against the model's, in one frame. Blocks: the frame's joint angles as `angles` holds them, which
/// must be all that move the coil, the finger's shape, for the four fingers its knuckle (where `has_knuckle`) and coil
/// shift, its transmitter bias, and the transmitter's shift, which moves every target alike. `bias_axes` take a bias
/// from the transmitter's x and y into the model's axes. Six residuals: position, then orientation, scaled as `scales`
/// say. Throws where `angles` lacks a joint that moves the coil. `angles` must outlive the cost.
ceres::CostFunction* coil_term_cost(ShapedHand& hand, int finger, const AngleBlock& angles, const vx::Pose& measured,
                                    vx_ik::CoilScales scales, const Eigen::Matrix<double, 3, kBiasSize>& bias_axes,
                                    bool has_knuckle);

/// In an engaged frame of a pinch the thumb's tip and the partner's meet: one residual, their distance beyond contact
/// (calib/fit/pinch_gap.h) times `scale`. Blocks: the frame's joint angles as `angles` holds them, which must be all
/// of the thumb's and the partner's, the thumb's shape, the partner's shape and, where `has_knuckle`, the partner's
/// knuckle. Throws where `angles` lacks one of those joints. `angles` must outlive the cost.
ceres::CostFunction* tip_gap_cost(ShapedHand& hand, int partner, const AngleBlock& angles, double scale,
                                  const CalibIkConfig::Stage5& contact, bool has_knuckle);

}  // namespace vx_calib
