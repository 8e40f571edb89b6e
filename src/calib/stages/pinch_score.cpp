/*
 * Turns a set of pinches into one score and decides whether one score beats another. pinch_tip_gap
 * poses the model frame by frame and gathers the coil error, the fingertip gap and each frame's
 * share of both. The comparisons work on those scores alone, without solving anything. acceptable
 * joins them into the full test of a candidate, and clearly_lower needs both scores to list the
 * same frames in the same order, since it pairs the shares by index.
 */
#include "calib/stages/pinch_score.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "calib/fit/pinch_gap.h"

namespace vx_calib {
namespace {

using vx::kThumb;

/// A gain smaller than this many standard errors may be the jitter of the recording.
constexpr double kNoiseSigmas = 2.0;

/// Of the sum of `values`, each drawn alike: the root of n times their variance. Zero for fewer than two.
double standard_error_of_sum(const std::vector<double>& values) {
  const auto n = static_cast<double>(values.size());
  if (values.size() < 2) return 0.0;
  double sum = 0;
  for (const double value : values) sum += value;
  const double mean = sum / n;
  double squares = 0;
  for (const double value : values) squares += (value - mean) * (value - mean);
  // For 1 and 3 the mean is 2 and the squares add up to 2, so the result is sqrt(2 / 1 * 2) = 2.
  return std::sqrt(squares / (n - 1) * n);
}

}  // namespace

PinchScore pinch_tip_gap(const CalibModel& model, std::span<const PinchFrameSet> pinches,
                         const CalibIkConfig::Stage5& config) {
  vx_ik::Kinematics kinematics(model.tree);
  // A fingertip is on the same bone as its coil, so it is in place once the coil is.
  const auto position = [&](int frame) { return kinematics.frame_pose(model.tree, frame).translation; };

  PinchScore score;
  double squares = 0;
  double gaps = 0;
  int coordinates = 0;
  for (const auto& [partner, frames, q] : pinches) {
    const std::optional<int> thumb_tip = model.layout.tip_link_frame_ids[kThumb];
    const std::optional<int> partner_tip = model.layout.tip_link_frame_ids[partner];
    double distances = 0;
    int engaged = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
      double frame_square = 0;
      // Both fingers are posed before any tip position is read below, because the tips come from
      // the state that these calls leave in `kinematics`.
      for (const int finger : {kThumb, partner}) {
        const Eigen::Vector3d coil = coil_frame_pose(model, kinematics, q[k], finger).translation;
        frame_square += (coil - frames[k][finger].position).squaredNorm();
      }
      squares += frame_square;
      // Two coils with three coordinates each.
      coordinates += 6;
      score.square_shares.push_back(frame_square);
      // A frame that is not engaged keeps this zero, so both share lists stay as long as the list
      // of frames.
      score.gap_shares.push_back(0.0);

      if (!pinch_engaged(frames[k], partner, config) || !thumb_tip || !partner_tip) continue;
      distances += (position(*thumb_tip) - position(*partner_tip)).norm();
      score.gap_shares.back() = gap_beyond_contact(position(*thumb_tip), position(*partner_tip), config);
      gaps += score.gap_shares.back();
      ++engaged;
    }
    // A partner without an engaged frame stays unset, which opens_a_pinch skips.
    if (engaged > 0) score.tip_mean[partner] = distances / engaged;
    score.engaged += engaged;
  }

  if (coordinates > 0) score.coil_rmse = std::sqrt(squares / coordinates);
  if (score.engaged > 0) score.tip_gap = gaps / score.engaged;
  // After the division these shares add up to the square of `coil_rmse`, and the gap shares to
  // `tip_gap`. The lower limit of 1 avoids dividing by zero when nothing was counted.
  for (double& share : score.square_shares) share /= std::max(coordinates, 1);
  for (double& share : score.gap_shares) share /= std::max(score.engaged, 1);
  return score;
}

double pinch_total(const PinchScore& score, const CalibIkConfig::Stage5& config) {
  return config.w_gap * score.tip_gap + score.coil_rmse;
}

bool opens_a_pinch(const PinchScore& candidate, const PinchScore& base) {
  constexpr double kToleranceM = 1e-6;
  return std::ranges::any_of(kFourFingers, [&](int partner) {
    const std::optional<double>& now = candidate.tip_mean[partner];
    const std::optional<double>& before = base.tip_mean[partner];
    // The negated comparison makes a NaN distance count as opened, where a plain `>` would let it
    // pass.
    return now && before && !(*now <= *before + kToleranceM);
  });
}

bool clearly_lower(const PinchScore& candidate, const PinchScore& other, const CalibIkConfig::Stage5& config) {
  const size_t frames = other.square_shares.size();
  if (candidate.square_shares.size() != frames || candidate.gap_shares.size() != frames ||
      other.gap_shares.size() != frames) {
    return false;
  }
  // The two roots differ by the difference of their squares over their sum, which splits frame by frame.
  const double root_sum = candidate.coil_rmse + other.coil_rmse;
  std::vector<double> frame_gains(frames);
  for (size_t k = 0; k < frames; ++k) {
    const double square_gain = other.square_shares[k] - candidate.square_shares[k];
    // With roots of 3 mm and 1 mm the squares differ by 8 and the roots add up to 4, which gives
    // the gain of 2 mm. The frame gains therefore add up to the difference of the totals, apart
    // from rounding.
    frame_gains[k] =
        config.w_gap * (other.gap_shares[k] - candidate.gap_shares[k]) + (root_sum > 0 ? square_gain / root_sum : 0.0);
  }
  const double gain = pinch_total(other, config) - pinch_total(candidate, config);
  // With a single frame the standard error is 0, so any positive gain is enough.
  return gain > 0 && gain > kNoiseSigmas * standard_error_of_sum(frame_gains);
}

bool acceptable(const PinchScore& candidate, const PinchScore& base, double start_coil_rmse_m,
                const CalibIkConfig::Stage5& config) {
  // With a base error of 3 mm, a start of 2 mm and a budget of 0.5 mm, 2.5 mm is allowed.
  const double allowed_rmse = std::min(base.coil_rmse, start_coil_rmse_m) + config.rmse_budget_m;
  return candidate.coil_rmse <= allowed_rmse && candidate.tip_gap <= base.tip_gap + 1e-12 &&
         clearly_lower(candidate, base, config) && !opens_a_pinch(candidate, base);
}

}  // namespace vx_calib
