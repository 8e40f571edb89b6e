/*
 * Measures the distance from thumb to partner, between coils to pick the frames and between
 * fingertips to score them.
 */
#include "calib/fit/pinch_gap.h"

#include <algorithm>

namespace vx_calib {

bool pinch_engaged(const CoilFrame& frame, int partner, const CalibIkConfig::Stage5& config) {
  return (frame[vx::kThumb].position - frame[partner].position).norm() <= config.engage_coil_m;
}

double gap_beyond_contact(const Eigen::Vector3d& thumb_tip_m, const Eigen::Vector3d& partner_tip_m,
                          const CalibIkConfig::Stage5& config) {
  // With contact at 10 mm, tips 12 mm apart give 2 mm and tips 8 mm apart give zero.
  return std::max((thumb_tip_m - partner_tip_m).norm() - config.d_contact_m, 0.0);
}

}  // namespace vx_calib
