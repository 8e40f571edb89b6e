// A finger's position through magnetic interference, from the way it turns.
//
// While the field is clean the prediction sits on the measured position. While it is disturbed, a model maps the last
// five attitudes to a position on every tenth frame, and the output moves there in ten equal steps: a continuous path
// through the model's positions, one interval behind them.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <optional>

namespace velmora_magsensor {

inline constexpr int kHistoryLength = 5;

/// Unit quaternions, oldest first.
using AttitudeHistory = std::array<Eigen::Quaterniond, kHistoryLength>;

class PositionModel {
 public:
  virtual ~PositionModel() = default;

  /// A finite position in millimetres, or nothing when the run fails.
  virtual std::optional<Eigen::Vector3d> run(const AttitudeHistory& history) = 0;
};

class MlpFingerState {
 public:
  MlpFingerState() { history_.fill(Eigen::Quaterniond::Identity()); }

  /// A clean frame.
  void follow(const Eigen::Quaterniond& attitude, const Eigen::Vector3d& measured_mm);

  /// A disturbed frame. While the output is `held` the model is not asked. Empty until there is a position to give.
  std::optional<Eigen::Vector3d> predict(const Eigen::Quaterniond& attitude, bool held, PositionModel& model);

 private:
  struct Blend {
    Eigen::Vector3d from_mm;
    Eigen::Vector3d to_mm;
    int step = 0;

    Eigen::Vector3d position_mm() const;
  };

  void remember(const Eigen::Quaterniond& attitude);
  void renew_target(bool held, PositionModel& model);
  void move_on_to(const Eigen::Vector3d& target_mm);

  AttitudeHistory history_;
  int frames_since_run_ = 0;  ///< Disturbed frames only.
  std::optional<Blend> blend_;
  Eigen::Quaterniond last_attitude_ = Eigen::Quaterniond::Identity();  ///< Of the last clean frame or run.
  std::optional<Eigen::Vector3d> out_pos_mm_;
};

}  // namespace velmora_magsensor
