// The two searches of Stage5. Both go finger by finger, and solve that finger's pinches again for every candidate. They
// throw a std::runtime_error when they fail or are cancelled.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "calib/fit/calib_model.h"
#include "calib/fit/cancel.h"
#include "calib/stages/pinch_frames.h"

namespace vx_calib {

/// What the searches share and refine. Its solvers refer to its model, so it stays where it is.
struct PinchFit {
  struct Pinch {
    int partner;
    CoilFrames measured;    ///< As in the session: not prepared.
    KeyframeSolver solver;  ///< Moves the thumb and the partner.
    JointTable q;           ///< Where the next search starts its solves.
  };

  /// `measured` are the frames of the pinches with index, middle, ring and little finger.
  PinchFit(std::string_view urdf_uri, const CoilRotContext& start, std::array<CoilFrames, 4> measured,
           const CalibIkConfig& settings);
  PinchFit(const PinchFit&) = delete;
  PinchFit& operator=(const PinchFit&) = delete;

  CalibIkConfig config;
  CoilRotContext context;
  CalibGeometry geometry;  ///< Only the z of the four fingers' `coil_delta` changes.
  CalibModel model;
  std::vector<Pinch> pinches;
  FingerVectors tx_bias_m = zero_vectors();  ///< Only x and y change.
  /// Of each finger's pinches, before the first correction was tried: what the coil error budget is counted from.
  vx::PerFinger<std::optional<double>> start_coil_rmse_m = {};
};

/// A square grid over the x and y of one finger's transmitter bias. The thumb is judged on all four pinches.
void stage5_tx_bias_search(PinchFit& fit, int finger, CancelFlag cancel);

/// For each of the four fingers: half a grid step in the bias, together with a step of the coil along its bone. Returns
/// whether anything moved.
bool stage5_coil_z_search(PinchFit& fit, CancelFlag cancel);

/// `centre` and its two neighbours, each kept within the bounds; ascending and without repeats.
std::vector<double> clamped_neighbours(double centre, double lo, double hi, double half_step);

}  // namespace vx_calib
