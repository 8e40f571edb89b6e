// Where a channel was last seen or is predicted to be: the hand-over point between output selection and prediction.
//
// Positions are in millimetres in the output frame, and always finite. Time is the glove's millisecond counter.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <optional>

namespace velmora_magsensor {

/// Of one channel.
class PositionStore {
 public:
  /// Takes the position that was put out, at rest. One that is not finite is ignored.
  void store_measured(const Eigen::Vector3d& position_mm, uint32_t device_counter);

  /// Takes a finite position from the predictor. The velocity becomes that of the step from the position before.
  void store_predicted(const Eigen::Vector3d& position_mm, uint32_t device_counter);

  /// The newest position of either kind.
  const std::optional<Eigen::Vector3d>& last_position() const { return last_position_; }
  const std::optional<Eigen::Vector3d>& last_measured_position() const { return last_measured_position_; }

  /// In mm/s.
  const Eigen::Vector3d& last_velocity() const { return last_velocity_; }

 private:
  std::optional<Eigen::Vector3d> last_position_;
  std::optional<Eigen::Vector3d> last_measured_position_;
  Eigen::Vector3d last_velocity_ = Eigen::Vector3d::Zero();
  uint32_t last_position_counter_ = 0;
};

/// The seconds between two readings of the glove's counter, when they are fit to divide a displacement by: 1 to 200 ms.
std::optional<double> velocity_interval_s(uint32_t earlier_counter, uint32_t later_counter);

}  // namespace velmora_magsensor
