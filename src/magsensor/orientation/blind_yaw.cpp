#include "magsensor/orientation/blind_yaw.h"

#include <algorithm>
#include <limits>

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

using Samples = std::span<const BlindYawSample>;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr uint32_t kWindowFrames = 2400;
constexpr double kBriskRateDps = 30.0;

double transmitter_path_deg(Samples samples) {
  double path_deg = 0.0;
  for (size_t i = 1; i < samples.size(); ++i)
    path_deg += vx::quat_angle_deg(samples[i - 1].imus.tx, samples[i].imus.tx);
  return path_deg;
}

bool hand_turned_far_enough(Samples samples, double path_deg, const ChannelLog& log) {
  constexpr double kMinPathDeg = 25.0;
  if (path_deg >= kMinPathDeg) return true;
  log.write(Repeat::kRateLimited, "刚体盲标定暂缓：样本已满{}，但 TX 路径={:.1f}°（需≥{:.0f}°），继续累计",
            samples.size(), path_deg, kMinPathDeg);
  return false;
}

bool every_axis_excited(Samples samples, const ChannelLog& log) {
  constexpr int kMinBriskSamples = 50;
  Eigen::Array3i rx = Eigen::Array3i::Zero();
  Eigen::Array3i tx = Eigen::Array3i::Zero();
  for (const BlindYawSample& sample : samples) {
    rx += (sample.rx_rate_dps.array().abs() > kBriskRateDps).cast<int>();
    tx += (sample.tx_rate_dps.array().abs() > kBriskRateDps).cast<int>();
  }
  if (rx.min(tx).minCoeff() >= kMinBriskSamples) return true;
  log.write(Repeat::kRateLimited,
            "刚体盲标定暂缓：分轴激励不足 RX[x,y,z]={}/{}/{} TX[x,y,z]={}/{}/{}（每轴需≥{}帧 |ω|>{:.0f}dps）", rx.x(),
            rx.y(), rx.z(), tx.x(), tx.y(), tx.z(), kMinBriskSamples, kBriskRateDps);
  return false;
}

struct Candidate {
  double yaw_deg = 0.0;
  double cost = kInfinity;
};

/// A coarse grid over the whole range, then a fine one around its best point.
Candidate search_yaw(Samples samples, const ChannelAlignment& alignment) {
  constexpr double kMaxYawDeg = 90.0;
  constexpr double kCoarseStepDeg = 2.0;
  constexpr double kFineReachDeg = 5.0;
  constexpr double kFineStepDeg = 0.1;

  Candidate best;
  const auto scan = [&](double from_deg, double to_deg, double step_deg) {
    const long steps = std::lround((to_deg - from_deg) / step_deg);
    for (long i = 0; i <= steps; ++i) {
      const double yaw_deg = from_deg + static_cast<double>(i) * step_deg;
      if (const double cost = blind_yaw_cost(yaw_deg, samples, alignment); cost < best.cost) best = {yaw_deg, cost};
    }
  };
  scan(-kMaxYawDeg, kMaxYawDeg, kCoarseStepDeg);
  if (std::isfinite(best.cost)) {
    scan(std::max(best.yaw_deg - kFineReachDeg, -kMaxYawDeg), std::min(best.yaw_deg + kFineReachDeg, kMaxYawDeg),
         kFineStepDeg);
  }
  return best;
}

bool worth_applying(const Candidate& best, Samples samples, double path_deg, const ChannelLog& log) {
  constexpr double kMinYawDeg = 0.05;
  constexpr double kMaxCost = 40.0;
  if (!std::isfinite(best.cost) || std::abs(best.yaw_deg) < kMinYawDeg) {
    log.write(Repeat::kRateLimited, "刚体盲标定无效：样本={} TX路径={:.1f}°（清空重采）", samples.size(), path_deg);
    return false;
  }
  if (best.cost > kMaxCost) {
    log.write(Repeat::kRateLimited, "刚体盲标定暂缓：代价过大 cost={:.1f}（需≤{:.0f}），清空重采", best.cost, kMaxCost);
    return false;
  }
  return true;
}

}  // namespace

double blind_yaw_cost(double yaw_deg, Samples samples, const ChannelAlignment& alignment) {
  Eigen::Array2d sum = Eigen::Array2d::Zero();
  Eigen::Array2d sum_of_squares = Eigen::Array2d::Zero();
  int count = 0;
  for (const BlindYawSample& sample : samples) {
    const ImuAttitude attitude = channel_relative_attitude(sample.imus.with_heading_turned(yaw_deg), alignment);
    if (!attitude.valid) continue;
    const Eigen::Array2d roll_pitch_deg = vx::rotation_to_euler_deg(vx::quat_to_rotation(attitude.quat)).head<2>();
    sum += roll_pitch_deg;
    sum_of_squares += roll_pitch_deg.square();
    ++count;
  }
  if (count < 2) return kInfinity;
  return (sum_of_squares / count - (sum / count).square()).max(0.0).sum();
}

void BlindYaw::add(const BlindYawSample& sample) {
  if (!(sample.rx_rate_dps.norm() > kBriskRateDps && sample.tx_rate_dps.norm() > kBriskRateDps)) return;
  if (samples_.size() == kSampleCount) samples_.erase(samples_.begin());
  samples_.push_back(sample);
}

bool BlindYaw::solveBlindYaw(uint32_t frame, OrientationFilterBank& bank, int channel, const ChannelLog& log) {
  drop_stale(frame);
  if (samples_.size() < kSampleCount) return false;
  const double path_deg = transmitter_path_deg(samples_);
  if (!hand_turned_far_enough(samples_, path_deg, log) || !every_axis_excited(samples_, log)) return false;

  const Candidate best = search_yaw(samples_, bank.alignment(channel));
  if (!worth_applying(best, samples_, path_deg, log)) {
    clear();
    return false;
  }
  if (!bank.apply_heading_offset_deg(channel, best.yaw_deg)) return false;
  log.write(Repeat::kNextFrame, "刚体盲标定写回 Δyaw={:.2f}° cost={:.1f}（累计样本={} TX路径={:.1f}°，窗≤{}帧）",
            best.yaw_deg, best.cost, samples_.size(), path_deg, kWindowFrames);
  clear();
  return true;
}

bool BlindYaw::finish_segment(uint32_t frame, OrientationFilterBank& bank, int channel, const ChannelLog& log) {
  drop_stale(frame);
  if (!samples_.empty() && samples_.size() < kSampleCount)
    log.write(Repeat::kNextFrame, "刚体段结束，盲标定累计 {}/{}（跨段凑满，窗≤20s）", samples_.size(), kSampleCount);
  return solveBlindYaw(frame, bank, channel, log);
}

void BlindYaw::drop_stale(uint32_t frame) {
  std::erase_if(samples_, [frame](const BlindYawSample& sample) { return frame - sample.frame > kWindowFrames; });
}

}  // namespace velmora_magsensor
