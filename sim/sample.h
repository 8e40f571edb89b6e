// What the glove's sensors read at one instant, and the frames that carry it.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "protocol/commands.h"
#include "sim/field.h"

namespace vx_sim {

inline constexpr int kSampleRateHz = 120;
inline constexpr double kSamplePeriodS = 1.0 / kSampleRateHz;

/// In the IMU's own axes. All zero for an IMU that is not there.
struct ImuReading {
  Eigen::Vector3d acc_g = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro_dps = Eigen::Vector3d::Zero();
};

struct ReceiverReading {
  Coupling coupling = Coupling::Zero();
  ImuReading imu;
};

struct Sample {
  uint32_t sequence = 0;  ///< Counts from 0. A frame carries its low 16 bits, and a millisecond stamp made from it.
  uint16_t battery_mv = 3920;
  vx::PerChannel<ReceiverReading> receivers;
  ImuReading tx_imu;
};

/// Rounded, and clipped to the range of its 16-bit words. The two smaller formats have no wrist, and of the IMUs only
/// the thumb's.
vx::Bytes sample_payload(const Sample& sample, vx::SampleFormat format = vx::kFullSample);

/// The whole frame, ready for the runtime.
vx::Bytes sample_frame(const Sample& sample, vx::SampleFormat format = vx::kFullSample);

}  // namespace vx_sim
