/*
 * Collects samples of brisk motion, across segments if need be, and searches them for the yaw
 * offset between a channel's IMU and the transmitter's. A solve drops stale samples, then asks for
 * a full buffer, enough turning and enough motion about each axis before it searches. Failing one
 * of these gates keeps the samples so that more can be added, while an unconvincing search result
 * clears them.
 */
#include "magsensor/orientation/blind_yaw.h"

#include <cmath>
#include <span>

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

using Samples = std::span<const BlindYawSample>;

// `finish_segment` states this window as 20 s in its message, so the two have to change together.
constexpr uint32_t kWindowFrames = 2400;
constexpr double kBriskRateDps = 30.0;

double transmitter_path_deg(Samples samples) {
  // Sums the turns between neighbouring samples, not the net turn: 15° out and 15° back make 30°,
  // which passes the 25° gate.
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
  // The weakest of the six axis counts decides. Counts of 80/60/55 and 90/70/40 fail on the 40.
  if (rx.min(tx).minCoeff() >= kMinBriskSamples) return true;
  log.write(Repeat::kRateLimited,
            "刚体盲标定暂缓：分轴激励不足 RX[x,y,z]={}/{}/{} TX[x,y,z]={}/{}/{}（每轴需≥{}帧 |ω|>{:.0f}dps）", rx.x(),
            rx.y(), rx.z(), tx.x(), tx.y(), tx.z(), kMinBriskSamples, kBriskRateDps);
  return false;
}

bool worth_applying(const YawCandidate& best, Samples samples, double path_deg, const ChannelLog& log) {
  constexpr double kMinYawDeg = 0.05;
  constexpr double kMaxCost = 40.0;
  // The cost is tested for being finite first, since a NaN would slip past the comparison with
  // `kMaxCost`. A yaw below 0.05° is treated as no result.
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

/// Repeated offers are copies of one filter state, while every new IMU sample moves the filters.
bool same_sample(const BlindYawSample& a, const BlindYawSample& b) {
  return a.imus.rx.coeffs() == b.imus.rx.coeffs() && a.imus.tx.coeffs() == b.imus.tx.coeffs() &&
         a.rx_rate_dps == b.rx_rate_dps && a.tx_rate_dps == b.tx_rate_dps;
}

}  // namespace

void BlindYaw::add(const BlindYawSample& sample) {
  // Written as a negation so that a NaN rate is turned away too. The test is on the norm, so (20,
  // 20, 20) passes with 34.6 although it counts for no axis in `every_axis_excited`.
  if (!(sample.rx_rate_dps.norm() > kBriskRateDps && sample.tx_rate_dps.norm() > kBriskRateDps)) return;
  // A sample can be offered again, and under another frame number (see the header), but the gates count samples.
  if (!samples_.empty() && same_sample(samples_.back(), sample)) return;
  // The oldest sample makes room, which keeps the buffer in time order, as the path sum needs.
  if (samples_.size() == kBlindYawSampleCount) samples_.erase(samples_.begin());
  samples_.push_back(sample);
}

bool BlindYaw::solveBlindYaw(uint32_t frame, OrientationFilterBank& bank, int channel, const ChannelLog& log) {
  drop_stale(frame);
  if (samples_.size() < kBlindYawSampleCount) return false;
  const double path_deg = transmitter_path_deg(samples_);
  if (!hand_turned_far_enough(samples_, path_deg, log) || !every_axis_excited(samples_, log)) return false;

  // `first` requires at least `kBlindYawSampleCount` elements, which the size check above has
  // ensured.
  const YawCandidate best = search_yaw(std::span(samples_).first<kBlindYawSampleCount>(), bank.alignment(channel));
  if (!worth_applying(best, samples_, path_deg, log)) {
    clear();
    return false;
  }
  // If the bank does not take the offset, the samples stay and the next call tries again.
  if (!bank.apply_heading_offset_deg(channel, best.yaw_deg)) return false;
  log.write(Repeat::kNextFrame, "刚体盲标定写回 Δyaw={:.2f}° cost={:.1f}（累计样本={} TX路径={:.1f}°，窗≤{}帧）",
            best.yaw_deg, best.cost, samples_.size(), path_deg, kWindowFrames);
  // The next solve needs a whole new set, so the same motion is not used for two corrections.
  clear();
  return true;
}

bool BlindYaw::finish_segment(uint32_t frame, OrientationFilterBank& bank, int channel, const ChannelLog& log) {
  // Done here as well as in the solve so that the logged count covers only samples still in the
  // window. Samples are not cleared at the end of a segment, which lets short segments add up.
  drop_stale(frame);
  if (!samples_.empty() && samples_.size() < kBlindYawSampleCount)
    log.write(Repeat::kNextFrame, "刚体段结束，盲标定累计 {}/{}（跨段凑满，窗≤20s）", samples_.size(),
              kBlindYawSampleCount);
  return solveBlindYaw(frame, bank, channel, log);
}

void BlindYaw::drop_stale(uint32_t frame) {
  // Unsigned subtraction survives a wrap of the frame counter: from 4294967290 to 4 is 10 frames.
  // An age of exactly 2400 is kept, and a sample numbered just after `frame` gets a huge age and
  // is dropped.
  std::erase_if(samples_, [frame](const BlindYawSample& sample) { return frame - sample.frame > kWindowFrames; });
}

}  // namespace velmora_magsensor
