/*
 * Keeps a channel's newest position and derives a velocity from consecutive steps, each accepted
 * write moving the counter that the next interval starts from.
 */
#include "magsensor/orientation/position_store.h"

namespace velmora_magsensor {
namespace {

constexpr uint32_t kMaxVelocityGapMs = 200;
constexpr double kSecondsPerCount = 0.001;

}  // namespace

void PositionStore::store_measured(const Eigen::Vector3d& position_mm, uint32_t device_counter) {
  if (!position_mm.allFinite()) return;
  last_position_ = last_measured_position_ = position_mm;
  last_velocity_.setZero();
  last_position_counter_ = device_counter;
}

void PositionStore::store_predicted(const Eigen::Vector3d& position_mm, uint32_t device_counter) {
  const std::optional<double> interval_s = velocity_interval_s(last_position_counter_, device_counter);
  // Without a usable interval the old velocity stays while position and counter still advance. A
  // step of 2 mm in 10 ms gives 2 / 0.01 = 200 mm/s.
  if (last_position_ && interval_s) last_velocity_ = (position_mm - *last_position_) / *interval_s;
  last_position_ = position_mm;
  last_position_counter_ = device_counter;
}

std::optional<double> velocity_interval_s(uint32_t earlier_counter, uint32_t later_counter) {
  // Compared before subtracting, since the unsigned difference would wrap when the counter runs
  // backwards.
  if (later_counter <= earlier_counter || later_counter - earlier_counter > kMaxVelocityGapMs) return std::nullopt;
  return (later_counter - earlier_counter) * kSecondsPerCount;
}

}  // namespace velmora_magsensor
