/*
 * Works out how the coil on each of the four fingers is turned against its finger. The still
 * stretch of the open-hand recording gives the up direction and the coil's resting orientation;
 * the fastest stretch of the repeated fist gives the axis about which the finger bends. Up and
 * axis span a finger frame, and the resting orientation relative to that frame is the result. The
 * base rotation and gyroscope biases come from the earlier stage, and the first finger that fails
 * ends the run.
 */
#include "calib/stages/coil_rot.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "calib/data/frame_preparation.h"
#include "calib/data/static_window.h"
#include "calib/fit/calib_geometry.h"
#include "calib/stages/open_hand.h"
#include "calib/stages/rotation_axis.h"
#include "geometry/rotation.h"
#include "ik/model/axis_map.h"

namespace vx_calib {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using vx::Failure;

/// This stage's own rule for a still hand, whatever the configuration says.
constexpr CalibIkConfig::Static kStillness{.duration_s = 1.5, .max_pos_var_m2 = 1e-6};

constexpr double kMinDirectionNorm = 1e-9;
constexpr double kMaxAxisAngleDeg = 25.0;

// A matrix given directly wins, and the JSON text is then not even parsed.
vx::Result<Matrix3d> coil_axes(const CoilRotSettings& settings) {
  if (settings.R_coil) return *settings.R_coil;
  if (settings.fnim_json.empty()) return Failure{"run_coil_rot: need R_coil or fnim_json_path"};
  const auto axis_map = vx_ik::AxisMap::from_json(settings.fnim_json);
  if (!axis_map) return axis_map.failure();
  return axis_map->R_coil_body_hw_to_urdf;
}

/// The stretch in which the four fingers turn fastest on average. Near the end of the recording it may be as short as
/// half the duration; a recording that is shorter still is taken whole.
FrameRange find_active_window(const CalibSession& session, double duration_s) {
  std::vector<double> activity;
  for (const FrameSignals& frame : session.signals) {
    double sum_dps = 0.0;
    for (const int finger : kFourFingers) sum_dps += frame.imus[finger].gyro_dps.norm();
    activity.push_back(sum_dps / kFourFingers.size());
  }

  const double duration_ns = whole_nanoseconds(duration_s);
  const int last = session.n_frames() - 1;
  // Holds when no window is long enough. The score starts below any mean of norms, so the first
  // window that is long enough replaces it.
  FrameRange best{0, last};
  double best_score = -1.0;
  for (int begin = 0; begin <= last; ++begin) {
    const FrameRange window{begin, std::min(session.first_frame_after(begin, duration_ns), last)};
    // For a duration of 8 s in a 10 s recording, a window beginning at 5 s is cut to 5 s and
    // counts; one beginning at 7 s has only 3 s left, less than half, and is skipped.
    if (session.elapsed_ns(begin, window.end) < std::trunc(duration_ns / 2)) continue;
    const std::span<const double> values = window.of(activity);
    const double score = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    // Dividing by the frame count lets cut windows compete with full ones; on a tie the earlier
    // window stays.
    if (score > best_score) {
      best_score = score;
      best = window;
    }
  }
  return best;
}

/// The part of `axis` that is level; for an axis that has none, a level direction across the finger.
Vector3d level_axis(const Vector3d& axis, const Vector3d& up) {
  // Taking out the part along `up`, a unit vector, leaves the level part: with up (0, 1, 0), the
  // axis (0.8, 0.6, 0) becomes (0.8, 0, 0), then (1, 0, 0).
  const Vector3d level = unit_or_zero(axis - axis.dot(up) * up);
  return toward_positive_x(level.norm() < kMinDirectionNorm ? unit_or_zero(up.cross(Vector3d::UnitZ())) : level);
}

// The columns are across, up and along. They form a right-handed rotation only if the axis is
// level and both inputs are unit vectors: (1, 0, 0) and (0, 1, 0) give the identity.
Matrix3d finger_frame(const Vector3d& flex_axis, const Vector3d& up) {
  const Vector3d along = unit_or_zero(flex_axis.cross(up));
  Matrix3d frame;
  frame << unit_or_zero(up.cross(along)), up, along;
  return frame;
}

double angle_between_axes_deg(const Vector3d& a, const Vector3d& b) {
  // An axis without direction yields infinity, which exceeds the limit and so fails the check. The
  // absolute value below ignores which way an axis points, so 170° counts as 10°, and the cap at 1
  // keeps rounding from turning `acos` into NaN.
  if (a.norm() < kMinDirectionNorm || b.norm() < kMinDirectionNorm) return std::numeric_limits<double>::infinity();
  return std::acos(std::min(1.0, std::abs(a.normalized().dot(b.normalized())))) * vx::kDegPerRad;
}

/// One finger in the frames in which it turned fast enough.
struct Flexion {
  // Runs parallel to `rates_dps`: the same index is the same frame.
  std::vector<Eigen::Quaterniond> orientations;
  std::vector<Vector3d> rates_dps;  ///< In the base's frame.
};

struct Estimator {
  const CalibSession& open;
  const CalibSession& repeated_fist;
  const Stage1Result& stage1;
  vx::Hand hand;
  const CoilRotSettings& settings;
  Matrix3d R_coil;
  // Counts frames of `open`, whereas `active` counts frames of `repeated_fist`; the two must not
  // be swapped.
  StaticWindow still;
  FrameRange active;

  Matrix3d base_from_coil(const Eigen::Quaterniond& orientation) const {
    return stage1.base_rotation * vx::quat_to_rotation(orientation, vx::kModelMinNorm);
  }

  /// The IMU's readings are in the module's own axes, which the axis map has not touched.
  Vector3d imu_to_base(const Eigen::Quaterniond& orientation, const Vector3d& reading) const {
    return base_from_coil(orientation) * (R_coil.transpose() * reading);
  }

  Flexion collect_flexion(int finger) const {
    Flexion flexion;
    for (int frame = active.begin; frame <= active.end; ++frame) {
      // The bias goes first, so that a constant drift cannot lift a resting finger over the
      // threshold. A rate exactly at the threshold is left out.
      const Vector3d rate_dps = repeated_fist.signals[frame].imus[finger].gyro_dps - stage1.gyro_bias_dps[finger];
      if (rate_dps.norm() <= settings.omega_thresh_dps) continue;
      const Eigen::Quaterniond& orientation = repeated_fist.coils[frame][finger].orientation;
      flexion.orientations.push_back(orientation);
      flexion.rates_dps.push_back(imu_to_base(orientation, rate_dps));
    }
    return flexion;
  }

  vx::Result<FingerCoilRot> estimate(int finger) const {
    const Eigen::Quaterniond at_rest = mean_orientation(still.of(open.coils), finger);
    const Vector3d acc_g = mean_imu(still.of(open.signals), finger).value_or(FingerImu{}).acc_g;
    // While the hand is still, gravity alone shapes the mean acceleration, which is why it can
    // tell where up is.
    const Vector3d up = open_finger_up(unit_or_zero(imu_to_base(at_rest, acc_g)));
    if (up.norm() < kMinDirectionNorm) return Failure{fmt::format("CoilRot: zero gravity on finger {}", finger)};

    const Flexion flexion = collect_flexion(finger);
    FingerCoilRot result;
    result.n_active = static_cast<int>(flexion.rates_dps.size());
    if (result.n_active < settings.min_active_frames) {
      return Failure{fmt::format("CoilRot: finger {} only {} frames above omega thresh", finger, result.n_active)};
    }
    // Levelled against `up`, so that the finger frame built from the two has perpendicular
    // columns.
    result.flex_axis = level_axis(dominant_axis(flexion.rates_dps), up);

    // Mirroring on both sides keeps a rotation a rotation; a reflection on one side only would
    // turn its determinant to -1.
    const auto in_model = [&](const Matrix3d& m) -> Matrix3d { return model_mirror(hand) * m * model_mirror(hand); };
    result.finger_frame = in_model(finger_frame(result.flex_axis, up));
    // The finger frame times this offset gives back the coil's resting orientation, so a coil
    // aligned with its finger has the identity as offset.
    const Matrix3d offset = result.finger_frame.transpose() * in_model(base_from_coil(at_rest));
    result.offset_rpy_deg = vx::rotation_to_euler_deg(offset, vx::kCalibrationGimbalLock);

    // Compares the gyroscope's axis with one drawn from the orientations. Exactly 25° still
    // passes; beyond that the flag is set, but the finger fails only under the strict setting.
    result.axis_angle_deg =
        angle_between_axes_deg(result.flex_axis, pose_axis(flexion.orientations, stage1.base_rotation));
    result.axis_check_failed = result.axis_angle_deg > kMaxAxisAngleDeg;
    if (settings.strict_axis_check && result.axis_check_failed) {
      return Failure{fmt::format("CoilRot: finger {} pose-axis check failed", finger)};
    }
    return result;
  }
};

}  // namespace

vx::Result<CoilRotResult> run_coil_rot(const CalibSession& open, const CalibSession& repeated_fist,
                                       const Stage1Result& stage1, vx::Hand hand, const CoilRotSettings& settings) {
  if (!open.has_signals() || !repeated_fist.has_signals()) {
    return Failure{"CoilRot requires imu_acc_g (open) and imu_gyro_dps (repeated_fist)"};
  }
  const auto R_coil = coil_axes(settings);
  if (!R_coil) return R_coil.failure();
  const auto still = find_static_window(open, kStillness);
  if (!still) return still.failure();
  const FrameRange active = find_active_window(repeated_fist, settings.active_window_s);

  const Estimator estimator{open, repeated_fist, stage1, hand, settings, *R_coil, *still, active};
  CoilRotResult result;
  // The thumb's entry keeps its initial value.
  for (const int finger : kFourFingers) {
    const auto estimate = estimator.estimate(finger);
    if (!estimate) return estimate.failure();
    result[finger] = *estimate;
  }
  return result;
}

}  // namespace vx_calib
