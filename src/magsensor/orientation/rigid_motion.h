// Whether a receiver module moves as one body with the transmitter.
//
// Two IMUs on one body measure angular rates of the same magnitude, however they are mounted. The detector compares
// the two magnitudes over a short window, with hysteresis. A pair at rest counts as rigid too.
#pragma once

#include <array>
#include <cmath>

namespace velmora_magsensor {

class AutoCalState {
 public:
  /// Once per sample, with the magnitudes of the two rates.
  void update(double rx_rate_dps, double tx_rate_dps);

  bool rigid() const { return rigid_; }

  /// Rigid, and for the last few samples in a motion lively and alike enough to calibrate from.
  bool strongly_rigid() const { return rigid_ && strong_count_ >= kMinStrongFrames; }

  /// Of the last update; NaN before the first.
  double rx_rate_dps() const { return count_ > 0 ? rx_rates_dps_.back() : NAN; }
  double tx_rate_dps() const { return count_ > 0 ? tx_rates_dps_.back() : NAN; }

 private:
  static constexpr int kWindow = 24;
  static constexpr int kMinStrongFrames = 3;

  /// What one window says.
  struct Evidence {
    bool for_rigid = false;
    bool against_rigid = false;
    bool strong = false;
  };

  Evidence weigh_window() const;

  std::array<double, kWindow> rx_rates_dps_{};  ///< Oldest first.
  std::array<double, kWindow> tx_rates_dps_{};
  int count_ = 0;

  bool rigid_ = false;
  int contrary_count_ = 0;  ///< Windows in a row that speak for the other state.
  int strong_count_ = 0;
};

}  // namespace velmora_magsensor
