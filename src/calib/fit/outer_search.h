// The search over one finger's scale or bone ratios, on a grid of candidates.
#pragma once

#include "calib/fit/hand_fit.h"

namespace vx_calib {

struct OuterSearchResult {
  FingerShape shape;   ///< The best candidate; of several equally good ones, the first.
  JointTable q_table;  ///< The fit's, with the finger's keyframes solved for that shape.
  double score = 0.0;  ///< `weighted_coil_rmse` over all its keyframes.
};

/// A scale search holds the ratios at the seed's split; a ratio search holds the scale at `s_ref`. The fit is left
/// as it was.
OuterSearchResult bilevel_outer_search(HandFit& fit, FingerFit& finger, SearchKind kind, double s_ref);

/// Whether a search that ends at the finger's present shape may still be taken, for its better joint angles.
enum class SameShape { kDrop, kTake };

struct SearchOutcome {
  bool improved = false;  ///< The fit has taken the search's shape and joint angles.
  double score = 0.0;     ///< The finger's `weighted_coil_rmse` now.
};

/// Runs the search that is due, keeps its result if that scores strictly better, and moves the finger to its next
/// phase.
SearchOutcome run_due_search(HandFit& fit, FingerFit& finger, SameShape same_shape);

}  // namespace vx_calib
