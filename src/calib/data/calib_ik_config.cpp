/*
 * Turns TOML text or a TOML file into a CalibIkConfig. Both entry points parse and read inside one
 * `read_toml` call, which gives their outcome as a Result. The reader first makes sure that the
 * six tables are there, then wraps each in a Section and passes it to the `read_section` overload
 * for the matching struct. The first key that is absent or of the wrong type ends the reading, so
 * no partly filled configuration is returned.
 */
#include "calib/data/calib_ik_config.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/assets.h"
#include "base/errors.h"
#include "base/toml_values.h"
#include "calib/data/toml_reading.h"

namespace vx_calib {
namespace {

// The message in `calib_ik_config_read` spells these names out again, so a new section has to be
// added in both places.
constexpr std::array<std::string_view, 6> kSectionNames = {"inner_ik", "outer", "stage3", "stage4", "stage5", "static"};
constexpr double kMPerMm = 0.001;

/// One table of the text. Reading throws for a key that is absent or of the wrong type.
class Section {
 public:
  // The named entry must be a table, for the pointer is dereferenced unchecked;
  // `calib_ik_config_read` tests this beforehand. The Section refers to the table inside `root`
  // and must not outlive it.
  Section(const toml::table& root, std::string_view name) : table_(*root[name].as_table()), name_(name) {}

  // Exact typing: an integer 0 or 1 does not pass for a boolean.
  void read(std::string_view key, bool& value) const { value = required(key, table_[key].value_exact<bool>()); }

  // Integers are welcome here: `w_pos = 200` reads as 200.0.
  void read(std::string_view key, double& value) const { value = required(key, vx::toml_number(table_.get(key))); }

  /// An integer is cut to its low 32 bits, a float toward zero.
  void read(std::string_view key, int& value) const {
    // The exact query is empty for a float such as 12.0, which then takes the path below.
    if (const auto integer = table_[key].value_exact<int64_t>()) {
      value = static_cast<int>(*integer);
      return;
    }
    using Limits = std::numeric_limits<int>;
    const double real = required(key, table_[key].value_exact<double>());
    // Converting a double outside the range of int is undefined, so the value is clamped first:
    // 3e9 becomes 2147483647, while 12.9 becomes 12. A NaN would pass through the clamp unchanged
    // and is therefore handled apart.
    value = std::isnan(real) ? 0 : static_cast<int>(std::clamp<double>(real, Limits::min(), Limits::max()));
  }

 private:
  // Unwraps a looked-up value, or throws with the section and key in the message. As this runs
  // before the caller assigns, a failed read leaves the target as it was.
  template <typename T>
  T required(std::string_view key, std::optional<T> value) const {
    if (!value) vx::fail("calib_ik_config [{}] missing {}", name_, key);
    return *value;
  }

  const toml::table& table_;
  std::string_view name_;
};

void read_section(const Section& section, CalibIkConfig::InnerIk& inner) {
  section.read("w_reg", inner.w_reg);
  section.read("w_reg_smooth", inner.w_reg_smooth);
  section.read("w_pos", inner.w_pos);
  section.read("w_rot", inner.w_rot);
  section.read("w_couple", inner.w_couple);
  section.read("w_abd", inner.w_abd);
  section.read("w_roll", inner.w_roll);
  section.read("max_iters", inner.max_iters);
  section.read("warmup_frames", inner.warmup_frames);
  section.read("warmup_max_iters", inner.warmup_max_iters);
  section.read("function_tolerance", inner.function_tolerance);
}

void read_section(const Section& section, CalibIkConfig::Outer& outer) {
  section.read("use_rot", outer.use_rot);
  section.read("w_s", outer.w_s);
  section.read("w_ratio", outer.w_ratio);
  section.read("w_coil", outer.w_coil);
  section.read("w_geom", outer.w_geom);
  section.read("static_anchor_weight", outer.static_anchor_weight);
  section.read("rmse_improve_min_m", outer.rmse_improve_min_m);
  section.read("ori_warn_delta_deg", outer.ori_warn_delta_deg);
}

void read_section(const Section& section, CalibIkConfig::Stage3& stage) {
  section.read("sf_grid_step", stage.sf_grid_step);
  section.read("sf_fine_step", stage.sf_fine_step);
  section.read("sf_fine_half", stage.sf_fine_half);
  section.read("ratio_grid_n", stage.ratio_grid_n);
  section.read("sf_max_rounds", stage.sf_max_rounds);
  section.read("ratio_max_rounds", stage.ratio_max_rounds);
  section.read("max_outer_rounds", stage.max_outer_rounds);
  section.read("sf_min", stage.sf_min);
  section.read("sf_max", stage.sf_max);
  section.read("sf_fine_eps", stage.sf_fine_eps);
  section.read("sf_revisit_rel", stage.sf_revisit_rel);
  section.read("duration_s", stage.duration_s);
  section.read("n_bins", stage.n_bins);
  section.read("frames_per_bin", stage.frames_per_bin);
  section.read("extreme_bin_weight", stage.extreme_bin_weight);
}

void read_section(const Section& section, CalibIkConfig::Stage4& stage) {
  section.read("duration_s", stage.duration_s);
  section.read("n_bins", stage.n_bins);
  section.read("frames_per_bin", stage.frames_per_bin);
}

void read_section(const Section& section, CalibIkConfig::Stage5& stage) {
  section.read("tx_bias_xy_box_mm", stage.tx_bias_xy_box_mm);
  section.read("tx_bias_grid_n", stage.tx_bias_grid_n);
  // The member holds millimetres between this read and the scaling below, so the two belong
  // together: 0.2 in the text ends as 0.0002 m. The bias box above stays in millimetres, and
  // `tx_bias_box_m()` converts it on use.
  section.read("rmse_budget_mm", stage.rmse_budget_m);
  stage.rmse_budget_m *= kMPerMm;
  section.read("coil_z_max_m", stage.coil_z_max_m);
  section.read("estimate_thumb_tx_bias", stage.estimate_thumb_tx_bias);
  section.read("max_outer_rounds", stage.max_outer_rounds);
  section.read("d_contact_m", stage.d_contact_m);
  section.read("engage_coil_m", stage.engage_coil_m);
  section.read("pinch_iters", stage.pinch_iters);
  section.read("w_gap", stage.w_gap);
  section.read("duration_s", stage.duration_s);
  section.read("outer_hz", stage.outer_hz);
  section.read("outer_max_frames", stage.outer_max_frames);
}

void read_section(const Section& section, CalibIkConfig::Static& window) {
  section.read("duration_s", window.duration_s);
  section.read("max_pos_var_m2", window.max_pos_var_m2);
}

CalibIkConfig calib_ik_config_read(const toml::table& root) {
  // This test has to precede the first Section, whose constructor relies on it. A missing name
  // gives an empty view, for which `is_table` is false.
  if (!std::ranges::all_of(kSectionNames, [&](std::string_view name) { return root[name].is_table(); })) {
    vx::fail("calib_ik_config missing one of [inner_ik|outer|stage3|stage4|stage5|static]");
  }
  // The struct's defaults do not stand in for missing keys: each member is either overwritten
  // below or its absence throws. A member added to the struct needs its own `read` line, or it
  // silently keeps its default.
  CalibIkConfig config;
  read_section({root, "inner_ik"}, config.inner_ik);
  read_section({root, "outer"}, config.outer);
  read_section({root, "stage3"}, config.stage3);
  read_section({root, "stage4"}, config.stage4);
  read_section({root, "stage5"}, config.stage5);
  read_section({root, "static"}, config.static_window);
  return config;
}

constexpr std::string_view kSyntaxError = "calib_ik_config parse: ";

}  // namespace

std::string_view embedded_calib_ik_config_toml() { return vx::builtin_asset("calib_ik_config.toml"); }

vx::Result<CalibIkConfig> calib_ik_config_parse_text(std::string_view text) {
  // The parsed root is a temporary that lives until the reader returns. That is long enough for
  // the Sections that refer to it, and the returned configuration holds plain values only.
  return read_toml(kSyntaxError, [&] { return calib_ik_config_read(toml::parse(text)); });
}

vx::Result<CalibIkConfig> calib_ik_config_parse_file(const std::filesystem::path& path) {
  return read_toml(kSyntaxError, [&] { return calib_ik_config_read(toml::parse_file(path.native())); });
}

}  // namespace vx_calib
