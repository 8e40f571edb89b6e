// Pinch contact: when the thumb's tip comes near another fingertip, the two are pulled together. Distances are in
// metres.
//
// Once a frame the controller picks at most one partner and commands a distance a little shorter than the present one.
// `MultiTipDistanceCost` does the pulling. The coils pull back, so a held gap d settles where they balance
// w_eff·alpha_max·d: about a quarter narrower, until the raised weight inside `d_refine_m` all but closes it.
//
// The pull's strength, its weight W with α and the raised weight near contact, is judged by the larger of the solved
// distance and how far the coils show the pair parted since the nearest gap that they showed while it won. The solved
// tips alone will not do: the pull draws them together itself, and holds a closed pinch while the coils part, until
// they come to rest. The nearest gap, the wearer's tips touching where the coils do not quite, is what the pull is
// for. A frame without both coils shows no parting; the nearest gap is forgotten when the winner changes. The command
// still closes a share of the solved distance.
#pragma once

#include <Eigen/Core>
#include <optional>
#include <string_view>
#include <vector>

#include "base/fingers.h"
#include "geometry/pose.h"
#include "ik/model/hand_model.h"
#include "ik/solver/ik_config.h"

namespace vx_ik {

/// The finger that is named exactly so. Throws when there is none.
int pinch_finger_index(std::string_view name);

/// Where each finger's coil puts its fingertip: the measured coil carried along the last bone, which holds both.
/// Empty where `valid` is false; the tracker leaves out a coil that is lost or disturbed.
using CoilTips = vx::PerFinger<std::optional<Eigen::Vector3d>>;
CoilTips coil_tips(const HandModel& model, const vx::PerFinger<vx::Pose>& targets, const vx::PerFinger<bool>& valid);

/// The controller's decision for one frame. Without a winner, all is zero but `c_thumb`.
struct PinchSolveInput {
  std::vector<double> d_target;         ///< Per partner: `d_cmd` for the winner, 0 for the others.
  std::vector<double> partner_weights;  ///< Per partner: `W` for the winner, 0 for the others.
  double c_thumb = 1.0;                 ///< Scales the thumb's coil residual, so that the thumb gives way.
  std::optional<int> winner;            ///< A place in the list of partners.
  double d0 = 0;                        ///< The winner's distance now.
  double d_cmd = 0;                     ///< The distance to reach in this frame.
  double W = 0;                         ///< The ramp's weight at the larger of `d0` and the coils' parting.
  double a = 0;                         ///< The share of the way to contact that `d_cmd` covers.
  double w_eff = 0;                     ///< `w_pinch`, raised over the last millimetres, judged as `W` is.
};

/// A smooth step from 0 at `d_far_m` to 1 at `d_near_m`.
class PinchRamp {
 public:
  /// Throws unless 0 ≤ near and near + 0.1 mm ≤ far.
  PinchRamp(double d_far_m, double d_near_m);

  /// 0 for a distance that is negative or not finite.
  double weight(double distance) const;

 private:
  double d_far_m_;
  double inv_span_;
};

class PinchController {
 public:
  /// Throws for settings that make no sense. `enabled` is not among those it reads: that switch is the solver's, and
  /// stops only the pull. The thumb gives way near a fingertip whether pinch is on or off.
  explicit PinchController(const PinchConfig& settings);

  /// Decides from the model's fingertips, after moving it to q unless `model_current`, and from where the coils put
  /// them. Allocates nothing.
  const PinchSolveInput& update(HandModel& model, const JointAngles& q, bool model_current,
                                const CoilTips& tips_by_coil = {});

  /// The same from the distances between the thumb's tip and each finger's, as solved and, where both coils are
  /// valid, as the coils show them.
  const PinchSolveInput& update(const vx::PerFinger<double>& thumb_distances,
                                const vx::PerFinger<std::optional<double>>& coil_distances = {});

  int partner_finger(int partner) const { return partner_fingers_[partner]; }

 private:
  std::optional<int> choose_winner(const vx::PerFinger<double>& thumb_distances) const;
  /// How far the coils show the winner's pair parted since their nearest while it wins; empty when a coil is lost.
  std::optional<double> coil_parting(std::optional<int> last_winner, std::optional<double> coil_distance);
  /// `distance` as solved, and the one by which the pull's strength is judged.
  void command(int winner, double distance, double judged_distance);

  PinchConfig settings_;
  std::vector<int> partner_fingers_;
  PinchRamp ramp_;
  PinchSolveInput input_;                        ///< Also the state: the last winner, and the thumb's smoothed factor.
  std::optional<double> nearest_coil_distance_;  ///< Of the winner's pair, while it wins.
};

}  // namespace vx_ik
