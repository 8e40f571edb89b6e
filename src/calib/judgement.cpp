/*
 * Scores the candidates one after another on the same samples and keeps a running best.
 */
#include "calib/judgement.h"

#include <cmath>

namespace vx_calib {

CalibReport::Judgement judge_hands(std::span<const Candidate> candidates, const GestureSamples& unseen,
                                   const CalibIkConfig& config, std::string_view urdf_uri) {
  CalibReport::Judgement judgement;
  double best = 0.0;
  for (const Candidate& candidate : candidates) {
    const double score = coil_score(candidate.hand, unseen, config, urdf_uri);
    if (!std::isfinite(score)) continue;
    judgement.scores[static_cast<int>(candidate.which)] = score;
    // `best` counts only once `made` is set, so the first finite score is taken: 0.4, 0.3, 0.3
    // keeps the second.
    if (judgement.made && !(score < best)) continue;
    judgement.made = true;
    judgement.kept = candidate.which;
    best = score;
  }
  return judgement;
}

}  // namespace vx_calib
