#include "calib/judgement.h"

#include <cmath>

namespace vx_calib {

Verdict judge_hands(std::span<const Candidate> candidates, const GestureSamples& unseen, const CalibIkConfig& config,
                    std::string_view urdf_uri) {
  Verdict verdict;
  CalibReport::Judgement& judgement = verdict.judgement;
  double best = 0.0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    const double score = coil_score(candidate.hand, unseen, config, urdf_uri);
    if (!std::isfinite(score)) continue;
    std::optional<double>& of_kind = judgement.scores[static_cast<int>(candidate.which)];
    if (!of_kind || score < *of_kind) of_kind = score;
    if (judgement.made && !(score < best)) continue;
    judgement.made = true;
    judgement.kept = candidate.which;
    verdict.kept = i;
    best = score;
  }
  return verdict;
}

}  // namespace vx_calib
