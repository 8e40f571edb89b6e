// Ties the heading of a channel's filter to the transmitter's, with the help of the magnetic attitude.
//
// A filter without a magnetometer starts at an arbitrary heading and drifts. While the field is clean and the hand
// slow, the heading that the magnetic attitude implies is sampled, and the filter is turned by the median of each full
// window: far the first time, and afterwards only as far as drift can explain.
#pragma once

#include <array>
#include <optional>

#include "magsensor/orientation/channel_rates.h"
#include "magsensor/orientation/filter_bank.h"
#include "magsensor/orientation/status_log.h"

namespace velmora_magsensor {

struct HeadingSampleContext {
  std::optional<Eigen::Quaterniond> magnetic;  ///< Finite.
  double error = -1.0;                         ///< The relative residual of the magnetic fit.
  double error_threshold = NAN;                ///< Above which the estimator would call the field disturbed.
  ChannelRates rates;
};

/// What the calibration did in the current frame, and since the start.
struct HeadingStepResult {
  bool updated = false;  ///< A full window was evaluated.
  double step_deg = 0.0;
  double total_deg = 0.0;
  bool interfered = false;
  bool interference_changed = false;
};

class HeadingCalibration {
 public:
  /// Opens a frame. When the field turns disturbed or clean, the samples so far are dropped.
  void begin_frame(bool interfered);

  /// Whether the field is clean in this frame, and was in the one before.
  bool field_settled() const { return !result_.interfered && !result_.interference_changed; }

  /// Takes the frame's sample if it is good, and turns the channel's filter when that fills the window.
  void calibrate(const HeadingSampleContext& sample, OrientationFilterBank& bank, int channel, const ChannelLog& log);

  /// The heading was found by other means, so only drift is left to follow.
  void skip_first_alignment() { pending_ = false; }

  bool pending() const { return pending_; }
  int window_count() const { return count_; }
  const HeadingStepResult& result() const { return result_; }

 private:
  static constexpr int kWindow = 80;

  void auto_heading_step(double error_deg, OrientationFilterBank& bank, int channel, const ChannelLog& log);

  std::array<double, kWindow> errors_deg_{};
  int count_ = 0;
  bool pending_ = true;    ///< The first alignment is still to be made.
  bool anchored_ = false;  ///< It was made here, from the magnetic attitude.
  HeadingStepResult result_;
};

}  // namespace velmora_magsensor
