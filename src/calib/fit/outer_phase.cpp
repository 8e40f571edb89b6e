/*
 * Steps a finger through its searches, each call to `advance` closing one; the first scale is kept
 * apart from the reference, so that the ratio search's drift is measured from it.
 */
#include "calib/fit/outer_phase.h"

#include <algorithm>
#include <cmath>

namespace vx_calib {

std::string_view search_kind_name(SearchKind kind) { return kind == SearchKind::kSf ? "sf" : "ratio"; }

void FingerOuterState::advance(double scale, double sf_revisit_rel) {
  switch (phase_) {
    case OuterPhase::kSf:
      first_scale_ = scale;
      [[fallthrough]];
    case OuterPhase::kSfRevisit:
      reference_scale_ = scale;
      phase_ = OuterPhase::kRatio;
      break;
    case OuterPhase::kRatio: {
      const double moved = std::abs(scale - first_scale_) / (std::abs(first_scale_) + 1e-12);
      // A first scale of 1.00 that ends at 1.03 has moved by 0.03: with a limit of 0.02 it is
      // searched again, but only once.
      const bool revisit = !revisited_ && moved > sf_revisit_rel;
      revisited_ |= revisit;
      phase_ = revisit ? OuterPhase::kSfRevisit : OuterPhase::kDone;
      break;
    }
    case OuterPhase::kDone:
      break;
  }
}

int outer_round_cap(const CalibIkConfig::Stage3& config) {
  return std::max(2 * (config.sf_max_rounds + config.ratio_max_rounds), config.max_outer_rounds);
}

}  // namespace vx_calib
