// `ChannelTracker::reacquire`: the receiver's polarity, the coil's position, and the hemisphere that it is in.
#include <algorithm>
#include <vector>

#include "magsensor/field/channel_tracker.h"

namespace velmora_magsensor {
namespace {

using Eigen::Vector3d;

/// Twice the reach of a finger. Noise fits a pose too, but a distant one.
constexpr double kMaxAcquiredRangeM = 0.44;

CouplingMatrix mean_of(std::span<const CouplingMatrix> couplings) {
  CouplingMatrix sum = CouplingMatrix::Zero();
  for (const CouplingMatrix& coupling : couplings) sum += coupling;
  return sum / static_cast<double>(couplings.size());
}

/// The sign with which the measurement fits clearly better, if there is one.
std::optional<int> clear_sign(double cost_negated, double cost_as_measured) {
  constexpr double kClearRatio = 0.5;
  if (cost_negated < kClearRatio * cost_as_measured) return -1;
  if (cost_as_measured < kClearRatio * cost_negated) return 1;
  return std::nullopt;
}

/// No rotation turns a coupling into its negative, so only one of the two can be explained. The mean is asked first,
/// then the oldest samples, and at last the mean again with more effort.
int vote_on_sign(const CouplingMatrix& mean, std::span<const CouplingMatrix> couplings,
                 const ChannelModelParams& params, const AcquisitionOptions& options) {
  constexpr size_t kMaxVoters = 8;
  std::vector<CouplingMatrix> voters{mean};
  for (const CouplingMatrix& coupling : couplings.first(std::min(couplings.size(), kMaxVoters))) {
    voters.emplace_back(coupling * params.R_ortho);
  }
  for (const CouplingMatrix& voter : voters) {
    const auto sign =
        clear_sign(acquisition_cost_coarse(-voter, params, options), acquisition_cost_coarse(voter, params, options));
    if (sign) return *sign;
  }
  return clear_sign(acquisition_cost_refined(-mean, params), acquisition_cost_refined(mean, params)).value_or(1);
}

/// Near the transmitter's plane both p and −p pass the search. There a thumb must be on its own side of the hand, and
/// a finger in front of the transmitter.
bool is_mirror_image(const Vector3d& output_mm, int channel, vx::Hand hand) {
  constexpr double kThumbBandMm = 40;
  constexpr double kFingerBandMm = 20;
  const double height_mm = std::abs(output_mm.z());
  if (channel == vx::kThumb) {
    return height_mm <= kThumbBandMm && (hand == vx::Hand::kLeft ? output_mm.x() <= 0 : output_mm.x() >= 0);
  }
  return channel >= vx::kIndex && channel <= vx::kLittle && height_mm < kFingerBandMm && output_mm.y() < 0;
}

}  // namespace

bool ChannelTracker::reacquire(std::span<const CouplingMatrix> couplings, std::span<const ImuSample> rx_samples,
                               std::span<const ImuSample> tx_samples, double rate_hz) {
  if (couplings.empty()) return false;
  if (rate_hz > 0) estimator_rate_hz = rate_hz;
  config = make_estimator_config(params, settings.use_imu, calibration_path, estimator_rate_hz);
  config.stillness_gate = settings.stillness_gate;

  const size_t count = std::min<size_t>(couplings.size(), std::max(settings.reacquire_samples, 1));
  const CouplingMatrix mean = mean_of(couplings.first(count)) * params.R_ortho;
  const AcquisitionOptions options = settings.search_options();
  hemisphere_sign = settings.hemisphere_vote ? vote_on_sign(mean, couplings, params, options) : 1;

  const auto found = global_pose_search(hemisphere_sign * mean, params, options);
  if (!found || found->pose.position.norm() > kMaxAcquiredRangeM) return false;
  const double side = is_mirror_image(found->output_position, settings.channel, settings.hand) ? -1 : 1;
  restart_at(side * found->pose.position);

  for (size_t i = 0; i < std::min({count, rx_samples.size(), tx_samples.size()}); ++i) {
    const auto tx = imu_sample_valid(tx_samples[i]) ? std::optional(tx_samples[i]) : std::nullopt;
    update(couplings[i], rx_samples[i], tx, static_cast<int32_t>(i));
  }
  return true;
}

void ChannelTracker::restart_at(const Vector3d& position) {
  prepare_field_model(solver, params, estimator_rate_hz);
  solver.free_search = false;  // It would choose the hemisphere anew.
  reset_track_quality(solver, position);

  if (fuses_imu()) estimator.reset(config);
  if (fuses_imu() && settings.refine) {
    refine_state = RefineState(params);
    estimator_refined.reset(config);
  }
  lost_frames = 0;
  reacquire_cooldown = 0;
  acquired = true;
}

}  // namespace velmora_magsensor
