// The tuning of the per-frame inverse kinematics. The values in force are those of assets/ik_config.toml; the ones
// here hold where a text leaves a key out.
//
// A weight `w_…` counts a squared residual in metres or radians, and one of 0 or less switches its term off.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx_ik {

/// How many iterations a solve may take, by the mean coil error of the solve before it.
struct SolverSettings {
  int max_iters_default = 2;
  int max_iters_small_err = 2;  ///< Also while a finger is disturbed.
  int max_iters_mid_err = 2;
  int max_iters_converging = 0;  ///< The most while a coil that the frame means to meet is still far and nearing.
  double function_tolerance = 0.0005;
};

struct Schedule {
  double err_mm_small = 5.0;
  double err_mm_mid = 10.0;
  /// A coil nearer than this, or than its own noise, counts as reached. 0: a solve always ends at its limit.
  double err_mm_converged = 0.0;
};

struct Weights {
  double w_reg = 0.01;        ///< Toward q = 0.
  double w_reg_smooth = 0.2;  ///< Toward the previous frame's q.
  double w_pos = 150.0;
  double w_rot = 0.1;
};

/// Spreads `w_reg_smooth` over the joints as K / (eps + alpha).
struct JointFlexibility {
  bool enabled = false;
  std::optional<double> K;
  double eps = 0.0001;
  std::map<std::string, double> alpha;  ///< By joint name. A finger's add up to 1.
};

/// Huber thresholds, which the solver refuses when they are positive.
struct Robust {
  double delta_pos = 0;
  double delta_rot = 0;
};

struct SoftLimits {
  bool enabled = false;
  double w_neg = 0;      ///< Against negative angles of the distal joints.
  double w_neg_abd = 0;  ///< Against negative abduction of the ring and little fingers.
  double tau_rad = 0;    ///< The width of the hinge.
};

/// The numbers are explained where they act, in `PinchController`.
struct PinchConfig {
  bool enabled = false;
  std::vector<std::string> fingers;  ///< Those that can pinch against the thumb.
  double d_far_m = 0;
  double d_near_m = 0;
  double d_contact_m = 0;
  double w_pinch = 0;
  double d_wta_margin_m = 0;
  double c_thumb_min = 0;
  double alpha_thumb = 0;
  double alpha_max = 0;
  double d_refine_m = 0;
  double refine_gain = 0;
};

/// As a finger curls from `flex_start_rad` to `flex_full_rad`, its abduction and roll are pulled toward 0 and its
/// flexion toward the limit.
struct FistPose {
  bool enabled = false;
  double flex_start_rad = 0;
  double flex_full_rad = 0;
  double w_abd = 0;
  double w_roll = 0;
  double w_flex = 0;
};

/// The middle and distal joints of a disturbed finger follow its proximal joint, by at most one step a frame.
struct CurlConfig {
  bool enabled = true;
  double pip_over_mcp = 1.2;
  double dip_over_mcp = 0.5;
  double w = 4.0;
  double step_enter_rad = 0.02;
  double step_rad = 0.08;
};

/// For a finger that is magnetically disturbed. The first seven are explained in `DisturbThresholds`.
struct DisturbConfig {
  double immediate_enter_below = 0.6;
  double accumulated_enter_below = 0.75;
  int accumulated_enter_frames = 5;
  double exit_above = 0.8;
  int enter_ms = 40;
  int enter_abort_ms = 200;
  int exit_hold_ms = 1000;

  int leave_ms = 350;  ///< For the weights to return to normal.
  int fist_ms = 200;   ///< For the fist pose to change to the one below, and back.

  /// At first the finger is held where it was, with a weight that falls from w0 to w1.
  bool entry_hold_enabled = true;
  int entry_hold_ms = 200;
  double entry_hold_w0 = 10.0;
  double entry_hold_w1 = 0.15;

  double w_pos = 1.0;
  // Where a text leaves these six out, they are what it gives for an undisturbed finger.
  double w_rot = Weights{}.w_rot;
  double w_reg = Weights{}.w_reg;
  double w_reg_smooth = Weights{}.w_reg_smooth;  ///< Only decides whether there is a smoothing term at all.
  bool pinch_enabled = false;
  bool soft_limits_enabled = false;
  FistPose fist_pose;

  CurlConfig curl;
};

struct IkConfig {
  SolverSettings solver;
  Schedule schedule;
  Weights weights;
  JointFlexibility joint_flexibility;
  Robust robust;
  SoftLimits soft_limits;
  PinchConfig pinch;
  FistPose fist_pose;
  DisturbConfig disturb;
};

std::string_view embedded_ik_config_toml();

/// Throws a runtime error that names the first thing wrong with the text.
IkConfig parse_ik_config(std::string_view text);

/// The settings for the pinch controller. While pinch is off it runs on a fixed set of numbers, not on the given ones.
PinchConfig copy_pinch_config(const PinchConfig& pinch);

}  // namespace vx_ik
