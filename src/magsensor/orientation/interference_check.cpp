/*
 * Decides frame by frame whether the magnetic attitude departs from the IMUs' by more than a
 * heading turn can explain. Frames near fast motion give no evidence, and the stored verdict flips
 * only after several contrary frames in a row. The verdict and both counters live on between
 * calls, so one object must follow a single stream of frames.
 */
#include "magsensor/orientation/interference_check.h"

#include "geometry/rotation.h"

namespace velmora_magsensor {
namespace {

constexpr double kMaxDeviationDeg = 15.0;

/// NaN when the IMUs give no attitude.
double deviation_deg(const Eigen::Quaterniond& magnetic, const ImuPair& imus, const ChannelAlignment& alignment) {
  const ImuAttitude attitude = channel_relative_attitude(imus, alignment);
  return attitude.valid ? vx::quat_angle_deg(attitude.quat, magnetic) : NAN;
}

double unexplained_deviation_deg(const Eigen::Quaterniond& magnetic, const ImuPair& imus,
                                 const ChannelAlignment& alignment) {
  const double plain_deg = deviation_deg(magnetic, imus, alignment);
  if (!(plain_deg > kMaxDeviationDeg)) return plain_deg;
  return deviation_deg(magnetic, imus.with_heading_turned(relative_heading_deg(imus, magnetic, alignment)), alignment);
}

}  // namespace

bool InterferenceCheck::vqfInterferenceCheck(const std::optional<Eigen::Quaterniond>& magnetic,
                                             const std::optional<ImuPair>& imus, const ChannelAlignment& alignment,
                                             const ChannelRates& rates) {
  constexpr int kFramesToSwitch = 3;
  bool contrary = false;
  // `calm` comes first because it also counts the cooldown down, which must go on in frames that
  // lack an attitude.
  if (calm(rates) && magnetic && imus) {
    const double angle_deg = unexplained_deviation_deg(*magnetic, *imus, alignment);
    // Exactly 15 degrees keeps either verdict. NaN counts towards a disturbance but not towards
    // clearing one.
    contrary = interfered_ ? angle_deg < kMaxDeviationDeg : !(angle_deg <= kMaxDeviationDeg);
  }
  // Frames that are not calm or lack an attitude break the run too.
  contrary_frames_ = contrary ? contrary_frames_ + 1 : 0;
  if (contrary_frames_ >= kFramesToSwitch) {
    interfered_ = !interfered_;
    contrary_frames_ = 0;
  }
  return interfered_;
}

bool InterferenceCheck::calm(const ChannelRates& rates) {
  constexpr int kCooldownFrames = 5;
  if (rates.rx.fast() || rates.tx.fast()) {
    cooldown_frames_ = kCooldownFrames;
    return false;
  }
  // After the last fast frame five more are skipped, and the sixth counts unless `was_fast` still
  // holds.
  if (cooldown_frames_ > 0) {
    --cooldown_frames_;
    return false;
  }
  return !rates.rx.was_fast() && !rates.tx.was_fast();
}

}  // namespace velmora_magsensor
