// The order in which a finger's geometry is searched, one search a round:
//
//   scale ── ratios ─┬──────────────────────────────┬─ done
//                    └─ scale again ── ratios again ┘       only if the ratio search moved the scale
#pragma once

#include <string_view>

#include "calib/data/calib_ik_config.h"

namespace vx_calib {

enum class OuterPhase { kSf, kRatio, kSfRevisit, kDone };
enum class SearchKind { kSf, kRatio };

/// "sf" or "ratio".
std::string_view search_kind_name(SearchKind kind);

class FingerOuterState {
 public:
  explicit FingerOuterState(double scale) : first_scale_(scale), reference_scale_(scale) {}

  OuterPhase phase() const { return phase_; }
  bool done() const { return phase_ == OuterPhase::kDone; }

  /// The search that is due.
  SearchKind kind() const { return phase_ == OuterPhase::kRatio ? SearchKind::kRatio : SearchKind::kSf; }

  /// Where the latest scale search left the scale, and the ratio search holds it.
  double reference_scale() const { return reference_scale_; }

  /// Moves on from the search that was due, which has left the finger at `scale`.
  void advance(double scale, double sf_revisit_rel);

 private:
  OuterPhase phase_ = OuterPhase::kSf;
  double first_scale_;
  double reference_scale_;
  bool revisited_ = false;
};

/// No fit runs more rounds than this.
int outer_round_cap(const CalibIkConfig::Stage3& config);

}  // namespace vx_calib
