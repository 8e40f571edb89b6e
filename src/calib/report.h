// How well the bones were fitted, as a small JSON file.
#pragma once

#include <filesystem>

#include "base/fingers.h"
#include "base/result.h"
#include "calib/stages/stage4.h"

namespace vx_calib {

struct CalibReport {
  struct Stage3 {
    int rounds = 0;
    double pos_rmse_m = 0.0;  ///< Of the last round.
    double ori_rmse_rad = 0.0;
  };

  vx::Hand hand = vx::Hand::kRight;
  Stage3 stage3 = {};
  Stage4Result stage4 = {};
};

/// Replaces the file at `path` atomically.
vx::Result<> write_report(const std::filesystem::path& path, const CalibReport& report);

}  // namespace vx_calib
