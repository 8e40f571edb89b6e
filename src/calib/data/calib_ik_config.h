// Every tuning value of the calibration. assets/calib_ik_config.toml holds the values in use and explains each.
//
// Weights are squared weights: a residual is scaled by the square root.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vx_calib {

struct CalibIkConfig {
  struct InnerIk {
    double w_reg = 0.01;
    double w_reg_smooth = 2.0;
    double w_pos = 200.0;
    double w_rot = 0.1;
    double w_couple = 1.0;
    double w_abd = 0.1;
    double w_roll = 0.1;
    int max_iters = 12;
    int warmup_frames = 3;
    int warmup_max_iters = 40;
    double function_tolerance = 1e-7;
  };

  struct Outer {
    bool use_rot = true;
    double w_s = 1.0;
    double w_ratio = 8.0;
    double w_coil = 8.0;
    double w_geom = 1.0;
    double static_anchor_weight = 8.0;
    double rmse_improve_min_m = 0.0002;
    double ori_warn_delta_deg = 3.0;
  };

  struct Stage3 {
    double sf_grid_step = 0.05;
    double sf_fine_step = 0.01;
    double sf_fine_half = 0.05;
    int ratio_grid_n = 5;
    int sf_max_rounds = 8;
    int ratio_max_rounds = 8;
    int max_outer_rounds = 40;
    double sf_min = 0.7;
    double sf_max = 1.3;
    double sf_fine_eps = 0.03;
    double sf_revisit_rel = 0.03;
    double duration_s = 5.0;
    int n_bins = 5;
    int frames_per_bin = 10;
    double extreme_bin_weight = 6.0;
  };

  struct Stage4 {
    double duration_s = 5.0;
    int n_bins = 5;
    int frames_per_bin = 10;
  };

  struct Stage5 {
    double tx_bias_xy_box_mm = 5.0;
    /// How far a transmitter bias may go from none in x and in y, in metres.
    double tx_bias_box_m() const { return 0.001 * tx_bias_xy_box_mm; }
    int tx_bias_grid_n = 5;
    double rmse_budget_m = 0.0002;  ///< The text has it as `rmse_budget_mm`.
    double coil_z_max_m = 0.003;
    bool estimate_thumb_tx_bias = true;
    int max_outer_rounds = 80;
    double d_contact_m = 0.0;
    double engage_coil_m = 0.06;
    int pinch_iters = 20;
    double w_gap = 50.0;  ///< The one default that is not the built-in text's value, which is 1.
    double duration_s = 2.0;
    double outer_hz = 20.0;
    int outer_max_frames = 60;
  };

  struct Static {
    double duration_s = 1.5;
    double max_pos_var_m2 = 1.0e-6;
  };

  InnerIk inner_ik;
  Outer outer;
  Stage3 stage3;
  Stage4 stage4;
  Stage5 stage5;
  Static static_window;  ///< The section [static].
};

std::string_view embedded_calib_ik_config_toml();

/// Every key must be there and of its type. The values themselves are not checked.
vx::Result<CalibIkConfig> calib_ik_config_parse_text(std::string_view text);
vx::Result<CalibIkConfig> calib_ik_config_parse_file(const std::filesystem::path& path);

}  // namespace vx_calib
