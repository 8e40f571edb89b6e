// Finding a coil about which nothing is known: many starts on three shells around the transmitter, each refined.
//
// Measurements are taken as measured, with the zero reading still in them.
#pragma once

#include <Eigen/Core>
#include <optional>
#include <vector>

#include "magsensor/field/field_model.h"

namespace velmora_magsensor {

/// The bounds, all exclusive, are those of an admissible position in the output frame.
struct AcquisitionOptions {
  double z_max_mm;
  double x_min_mm;
  double r_min_mm;
  double r_max_mm;
  int fib_count;  ///< Starts on each shell.
};

struct AcquisitionSetup {
  CorrectedCoupling coupling;
  /// The two guesses on the principal axis, then the shells from the outside in. None for a silent measurement.
  std::vector<Eigen::Vector3d> candidates;
};

AcquisitionSetup fibonacci_start_candidates(const FieldModel& model, const CouplingMatrix& measured, int fib_count);

struct AcquisitionResult {
  CoilPose pose;                    ///< Metres, in the transmitter frame.
  Eigen::Vector3d output_position;  ///< Millimetres.
  double cost;
  bool admissible;
};

/// The admissible pose that fits best; failing that, the best of all. Empty when no pose has a finite cost.
std::optional<AcquisitionResult> global_pose_search(const CouplingMatrix& measured, const ChannelModelParams& params,
                                                    const AcquisitionOptions& options);

/// How well any pose could explain the measurement, at a fraction of the price of the search: the best of all starts
/// as they are, and the better of the two principal starts refined. Infinite for a silent measurement.
double acquisition_cost_coarse(const CouplingMatrix& measured, const ChannelModelParams& params,
                               const AcquisitionOptions& options);
double acquisition_cost_refined(const CouplingMatrix& measured, const ChannelModelParams& params);

}  // namespace velmora_magsensor
