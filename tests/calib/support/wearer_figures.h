// How well the calibration fits one simulated wearer, against the truth: the fitted bones and transmitter, and the
// fingertips of a moving hand with the default calibration, the fitted one and the wearer's own.
#pragma once

#include <optional>
#include <string>

#include "calib/data/hand_seed.h"
#include "sim/hand.h"

namespace vx_test {

/// The calibration text that describes the simulated hand exactly.
std::string true_calibration_toml(const vx_sim::HandGeometry& hand);

/// Of fingertips relative to the palm, in millimetres.
struct FingertipErrors {
  vx::PerFinger<double> finger_mm{};  ///< Root mean square, over the frames.
  double all_mm = 0.0;                ///< Over the frames and the fingers.
};

/// How far the fingertips miss, relative to the palm, over many frames.
class FingertipTally {
 public:
  void add(int finger, const Eigen::Vector3d& miss_mm);
  FingertipErrors errors() const;

 private:
  vx::PerFinger<double> sum_mm2_{};
  vx::PerFinger<int> count_{};
};

struct WearerFit {
  vx_sim::HandGeometry hand;
  std::string failure;                       ///< Empty when the calibration was adopted.
  std::optional<vx_calib::HandSeed> fitted;  ///< What it adopted.
  std::string kept;                          ///< Which hand that is, as far as can be told.
  FingertipErrors by_default;
  std::optional<FingertipErrors> stale;  ///< With another wearer's profile, where the glove had one before.
  FingertipErrors calibrated;
  FingertipErrors floor;  ///< With the wearer's own calibration.
  double solve_s = 0.0;

  // Only for a fitted hand.

  /// Where the transmitter was placed, less the truth.
  Eigen::Vector3d base_error_mm() const;
  /// How far it was turned from the truth.
  double base_turn_error_deg() const;
  double bone_error_pct(int finger, int bone) const;
  double length_error_pct(int finger) const;
};

/// Keeps what the calibration text says about the hand in `fit`. Throws when the text does not read back.
void read_fitted(std::string_view calibration, WearerFit& fit);

/// How long the fingers flex while their tips are measured.
inline constexpr double kMotionS = 3.0;

/// Skips the glove and the tracking runtime: the gestures are recorded from the simulator's coil poses and the tracker
/// is fed the true coils. Equal hands give equal figures.
WearerFit fit_directly(const vx_sim::HandGeometry& hand);

}  // namespace vx_test
