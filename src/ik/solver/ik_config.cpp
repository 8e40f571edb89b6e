/*
 * Turns TOML text into an `IkConfig` and checks it on the way, failing through `vx::fail` on bad
 * syntax or a value that breaks a rule. `parse_ik_config` hands the parsed root table to
 * `read_ik_config`, which wraps it in a `Section` and gives the nested sections to one parser for
 * each group of settings. Parsers overwrite defaults with the keys they find, so a missing table
 * leaves its group as it was. The disturbance settings are parsed last because they start from the
 * normal ones already read. Angles are written in degrees and kept in radians. `copy_pinch_config`
 * works apart from this path, on settings that are already parsed.
 */
#include "ik/solver/ik_config.h"

#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>

#include "base/assets.h"
#include "base/errors.h"
#include "base/fingers.h"
#include "base/toml_values.h"
#include "geometry/rotation.h"
#include "ik/model/finger_rig.h"

namespace vx_ik {
namespace {

// In degrees, about 0.0524 rad. Used when the soft limits give `w_neg` but no `tau_deg`.
constexpr double kDefaultTauDeg = 3.0;
// The alphas are divided by their sum. Each is already known to be positive, so this only refuses
// sums that are tiny: six alphas of 1e-13 add up to 6e-13 and fail.
constexpr double kMinAlphaSum = 1e-12;

// Callers go on as if the condition held, such as `number`, which dereferences its optional right
// after, so `vx::fail` must not return.
template <typename... Args>
void require(bool holds, fmt::format_string<Args...> complaint, Args&&... args) {
  // The complaint is formatted first and then passed as an argument, so braces in a name taken
  // from the text are not read as placeholders.
  if (!holds) vx::fail("ik_config: {}", fmt::format(complaint, std::forward<Args>(args)...));
}

// Also false when a value is NaN, since NaN >= 0 does not hold. Testing for `value < 0` instead
// would let NaN through.
bool none_negative(std::initializer_list<double> values) {
  return std::ranges::all_of(values, [](double value) { return value >= 0; });
}

/// A table of the text, which may be absent. The `read` functions leave their value alone when the key is.
class Section {
 public:
  Section(const toml::table* table, std::string path) : table_(table), path_(std::move(path)) {}

  explicit operator bool() const { return table_ != nullptr; }
  const std::string& path() const { return path_; }
  const toml::node* find(std::string_view key) const { return table_ != nullptr ? table_->get(key) : nullptr; }

  /// Its messages name it by `path`, or else by this section's path and the key.
  Section section(std::string_view key, std::string path = {}) const {
    // The root's path is empty, so its children get no leading dot: "anatomy" under the root is
    // named "anatomy", and "soft_limits" under that "anatomy.soft_limits".
    if (path.empty()) path = path_.empty() ? std::string(key) : path_of(key);
    const toml::node* node = find(key);
    // A key that holds something other than a table gives a null table too, so it counts as
    // absent. Sections can therefore be chained without checking each level.
    return {node != nullptr ? node->as_table() : nullptr, std::move(path)};
  }

  // Fails when the whole section is absent as well, because `find` then returns null for every
  // key.
  double required(std::string_view key) const {
    require(find(key) != nullptr, "{} missing {}", path_, key);
    return number(key, path_of(key));
  }

  // Only a missing key keeps the default. One that is there but is no number fails, and the
  // message gives the bare key without the section's path.
  void read(std::string_view key, double& value) const {
    if (find(key) != nullptr) value = number(key, key);
  }

  void read(std::string_view key, int& value) const {
    // Starts from the current value, so a missing key gives the same integer back.
    double real = value;
    read(key, real);
    // Converting a double that is NaN or outside the range of int is undefined, hence the test and
    // the clamp before the cast. The cast drops the fraction: 7.9 becomes 7, and 1e12 becomes
    // INT_MAX.
    value = std::isnan(real) ? 0 : static_cast<int>(std::clamp<double>(real, INT_MIN, INT_MAX));
  }

  // `radians` holds its default in radians already; only a number from the text is converted, so 6
  // in the text is stored as about 0.105.
  void read_degrees(std::string_view key, double& radians) const {
    if (find(key) != nullptr) radians = number(key, key) * vx::kRadPerDeg;
  }

  /// A boolean or an integer. Anything else reads as `otherwise`.
  void read(std::string_view key, bool& value, bool otherwise = false) const {
    if (const toml::node* node = find(key)) value = node->value<bool>().value_or(otherwise);
  }

 private:
  std::string path_of(std::string_view key) const { return fmt::format("{}.{}", path_, key); }

  double number(std::string_view key, std::string_view name) const {
    const std::optional<double> value = vx::toml_number(find(key));
    require(value.has_value(), "expected number at {}", name);
    return *value;
  }

  // Borrowed from the parsed document, which must outlive the section and those made from it.
  const toml::table* table_;
  std::string path_;
};

void read_solver_and_schedule(const Section& root, IkConfig& config) {
  const Section solver = root.section("solver");
  solver.read("max_iters_default", config.solver.max_iters_default);
  solver.read("max_iters_small_err", config.solver.max_iters_small_err);
  solver.read("max_iters_mid_err", config.solver.max_iters_mid_err);
  solver.read("max_iters_converging", config.solver.max_iters_converging);
  solver.read("function_tolerance", config.solver.function_tolerance);

  const Section schedule = root.section("schedule");
  schedule.read("err_mm_small", config.schedule.err_mm_small);
  schedule.read("err_mm_mid", config.schedule.err_mm_mid);
  schedule.read("err_mm_converged", config.schedule.err_mm_converged);
}

Weights parse_weights(const Section& section) {
  Weights weights;
  section.read("w_reg", weights.w_reg);
  section.read("w_reg_smooth", weights.w_reg_smooth);
  section.read("w_pos", weights.w_pos);
  section.read("w_rot", weights.w_rot);
  return weights;
}

// The finger's joints with their shares, which add up to 1. Each joint must be listed and
// positive. Alphas of 1, 1, 2, 3 and 3 add up to 10 and come out as 0.1, 0.1, 0.2, 0.3 and 0.3, so
// only their ratios matter.
std::map<std::string, double> parse_finger_alphas(const Section& section, int finger) {
  using Joints = std::vector<std::string_view>;
  const Joints joints = finger == vx::kThumb
                            ? Joints{"abduction", "proximal", "roll", "middle", "middle_roll", "distal"}
                            : Joints{"abduction", "roll", "proximal", "middle", "distal"};
  require(static_cast<bool>(section), "{} missing", section.path());
  std::map<std::string, double> alphas;
  double sum = 0;
  for (const std::string_view joint : joints) {
    const std::string name = finger_part_name(finger, joint) + "_joint";
    const double alpha = alphas[name] = section.required(name);
    require(alpha > 0, "{}.{} must be > 0", section.path(), name);
    sum += alpha;
  }
  require(sum >= kMinAlphaSum, "{}: sum(alpha) must be > 0", section.path());
  for (auto& [name, alpha] : alphas) alpha /= sum;
  return alphas;
}

JointFlexibility parse_joint_flexibility(const Section& section) {
  JointFlexibility flexibility;
  section.read("enabled", flexibility.enabled);
  // When switched off, the finger tables are not looked at and may be missing or incomplete. When
  // switched on, every finger needs one.
  if (!flexibility.enabled) return flexibility;
  section.read("eps", flexibility.eps);
  if (section.find("K") != nullptr) flexibility.K = section.required("K");
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    // `merge` moves the entries over and keeps the first one if two have the same name, so the
    // joint names must differ between fingers.
    flexibility.alpha.merge(parse_finger_alphas(section.section(vx::kFingerNames[finger]), finger));
  }
  return flexibility;
}

SoftLimits parse_soft_limits(const Section& section) {
  SoftLimits limits;
  section.read("enabled", limits.enabled);
  // Without `w_neg` the other keys are not read, apart from `enabled`. With it, `w_neg_abd` is
  // required too.
  if (section.find("w_neg") == nullptr) return limits;
  limits.w_neg = section.required("w_neg");
  limits.w_neg_abd = section.required("w_neg_abd");
  require(none_negative({limits.w_neg, limits.w_neg_abd}), "anatomy.soft_limits w_neg/w_neg_abd must be >= 0");
  // Two zero weights give the default limits, whatever `enabled` and `tau_deg` say.
  if (limits.w_neg == 0 && limits.w_neg_abd == 0) return {};
  limits.tau_rad = kDefaultTauDeg * vx::kRadPerDeg;
  section.read_degrees("tau_deg", limits.tau_rad);
  require(limits.tau_rad > 0, "anatomy.soft_limits.tau_deg must be > 0");
  return limits;
}

// Equal angles are refused as well. Both the normal pose and the one for disturbance pass through
// here, and the section's path tells them apart in the message.
void check_fist_pose(const Section& section, const FistPose& fist) {
  require(fist.flex_full_rad > fist.flex_start_rad, "{} flex_full_deg must be > flex_start_deg", section.path());
  require(none_negative({fist.w_abd, fist.w_roll, fist.w_flex}), "{} weights must be >= 0", section.path());
}

FistPose parse_fist_pose(const Section& section) {
  FistPose fist;
  section.read("enabled", fist.enabled);
  // The five keys below are required only for an enabled pose. A disabled one keeps its defaults
  // unchecked.
  if (!fist.enabled) return fist;
  fist.flex_start_rad = section.required("flex_start_deg") * vx::kRadPerDeg;
  fist.flex_full_rad = section.required("flex_full_deg") * vx::kRadPerDeg;
  fist.w_abd = section.required("w_abd");
  fist.w_roll = section.required("w_roll");
  fist.w_flex = section.required("w_flex");
  check_fist_pose(section, fist);
  return fist;
}

// Takes an array or a single string and skips elements that are not strings: "index" and ["index",
// 3] both give just the index finger. If no name is left, as for a missing key or an empty array,
// all four fingers are partners. Order and repeated names are kept.
std::vector<std::string> parse_pinch_fingers(const toml::node* node) {
  std::vector<std::string> names;
  const auto add = [&](const toml::node& element) {
    if (const auto* name = element.as_string()) names.push_back(name->get());
  };
  if (node != nullptr && node->is_array()) {
    for (const toml::node& element : *node->as_array()) add(element);
  } else if (node != nullptr) {
    add(*node);
  }
  if (names.empty()) return {"index", "middle", "ring", "little"};

  for (const std::string& name : names) {
    require(name != "thumb", "contact.pinch.fingers must not include thumb");
    require(std::ranges::count(vx::kFingerNames, name) > 0, "contact.pinch.fingers unknown: {}", name);
  }
  return names;
}

void check_pinch(const PinchConfig& pinch) {
  const auto check = [](bool holds, std::string_view rule) { require(holds, "contact.pinch {}", rule); };
  check(pinch.d_far_m > 0, "d_far_m must be > 0");
  check(pinch.d_near_m >= 0 && pinch.d_near_m < pinch.d_far_m, "d_near_m must be >= 0 and < d_far_m");
  // Stricter than the rule before it: 0.01 and 0.01005 are in order, but only 0.05 mm apart, and
  // fail here.
  check(pinch.d_far_m - pinch.d_near_m >= 1e-4, "d_far_m - d_near_m must be >= 1e-4");
  check(pinch.d_contact_m >= 0, "d_contact_m must be >= 0");
  check(pinch.w_pinch >= 0, "w_pinch must be >= 0");
  check(pinch.c_thumb_min >= 0 && pinch.c_thumb_min <= 1, "c_thumb_min must be in [0, 1]");
  check(pinch.alpha_thumb > 0 && pinch.alpha_thumb <= 1, "alpha_thumb must be in (0, 1]");
  check(pinch.alpha_max > 0 && pinch.alpha_max <= 1, "alpha_max must be in (0, 1]");
  check(pinch.refine_gain >= 0, "refine_gain must be >= 0");
  // With a gain of 0 the refinement distance is not compared with the contact distance.
  check(pinch.refine_gain == 0 || pinch.d_refine_m > pinch.d_contact_m,
        "d_refine_m must be > d_contact_m when refine_gain > 0");
}

PinchConfig parse_pinch(const Section& section) {
  PinchConfig pinch;
  // A missing table leaves the defaults. One that is there must have all the numbers below and
  // pass the checks, even with `enabled` set to false.
  if (!section) return pinch;
  section.read("enabled", pinch.enabled);
  pinch.fingers = parse_pinch_fingers(section.find("fingers"));
  pinch.d_far_m = section.required("d_far_m");
  pinch.d_near_m = section.required("d_near_m");
  pinch.d_contact_m = section.required("d_contact_m");
  pinch.w_pinch = section.required("w_pinch");
  pinch.d_wta_margin_m = section.required("d_wta_margin_m");
  pinch.c_thumb_min = section.required("c_thumb_min");
  pinch.alpha_thumb = section.required("alpha_thumb");
  pinch.alpha_max = section.required("alpha_max");
  pinch.d_refine_m = section.required("d_refine_m");
  pinch.refine_gain = section.required("refine_gain");

  bool capsule_slide = false;
  section.section("capsule_slide").read("enabled", capsule_slide);
  require(!capsule_slide, "contact.pinch.capsule_slide.enabled is Python-only; set enabled=false for C++ / host");
  check_pinch(pinch);
  return pinch;
}

// `fist` comes in as the normal pose, and each key given here replaces one of its values.
FistPose parse_disturb_fist_pose(const Section& section, FistPose fist) {
  if (!section) return fist;
  section.read("enabled", fist.enabled, fist.enabled);
  section.read_degrees("flex_start_deg", fist.flex_start_rad);
  section.read_degrees("flex_full_deg", fist.flex_full_rad);
  section.read("w_abd", fist.w_abd);
  section.read("w_roll", fist.w_roll);
  section.read("w_flex", fist.w_flex);
  // Checks the mix of inherited and new values, enabled or not. With a normal pose from 30 to 60
  // degrees, a `flex_full_deg` of 20 alone fails, because the start is still 30.
  check_fist_pose(section, fist);
  return fist;
}

CurlConfig parse_curl(const Section& section) {
  CurlConfig curl;
  // An `enabled` that is neither a boolean nor an integer reads as true here, unlike the other
  // switches.
  section.read("enabled", curl.enabled, true);
  section.read("pip_over_mcp", curl.pip_over_mcp);
  section.read("dip_over_mcp", curl.dip_over_mcp);
  section.read("w", curl.w);
  section.read("step_enter_rad", curl.step_enter_rad);
  section.read("step_rad", curl.step_rad);
  require(none_negative({curl.pip_over_mcp, curl.dip_over_mcp, curl.w, curl.step_enter_rad, curl.step_rad}),
          "disturb.curl ratios, weight, and steps must be >= 0");
  return curl;
}

void check_disturb(const DisturbConfig& d) {
  // The three gates must rise strictly: 0.2, 0.5 and 0.7 pass, while 0.5, 0.5 and 0.7 fail.
  require(0 <= d.immediate_enter_below && d.immediate_enter_below < d.accumulated_enter_below &&
              d.accumulated_enter_below < d.exit_above && d.exit_above <= 1 && d.accumulated_enter_frames >= 1,
          "disturb enter gates must satisfy 0 <= immediate < accumulated < exit <= 1, frames > 0");
  // `entry_hold_ms` is the one time that may be 0, so it is tested apart from the others.
  require(std::min({d.enter_ms, d.enter_abort_ms, d.exit_hold_ms, d.leave_ms, d.fist_ms}) >= 1 &&
              d.entry_hold_ms >= 0 &&
              none_negative({d.entry_hold_w0, d.entry_hold_w1, d.w_pos, d.w_rot, d.w_reg, d.w_reg_smooth}),
          "disturb times must be > 0 and weights >= 0");
}

DisturbConfig parse_disturb(const Section& section, const IkConfig& normal) {
  DisturbConfig disturb;
  // Inherited before the table is looked at, so these hold without a table and for each key it
  // leaves out. `w_pos` is not among them and keeps its own default.
  disturb.w_rot = normal.weights.w_rot;
  disturb.w_reg = normal.weights.w_reg;
  disturb.w_reg_smooth = normal.weights.w_reg_smooth;
  disturb.pinch_enabled = normal.pinch.enabled;
  disturb.soft_limits_enabled = normal.soft_limits.enabled;
  disturb.fist_pose = normal.fist_pose;
  if (!section) return disturb;

  section.read("immediate_enter_below", disturb.immediate_enter_below);
  section.read("accumulated_enter_below", disturb.accumulated_enter_below);
  section.read("accumulated_enter_frames", disturb.accumulated_enter_frames);
  section.read("exit_above", disturb.exit_above);
  section.read("enter_ms", disturb.enter_ms);
  section.read("enter_abort_ms", disturb.enter_abort_ms);
  section.read("exit_hold_ms", disturb.exit_hold_ms);
  section.read("leave_ms", disturb.leave_ms);
  section.read("fist_ms", disturb.fist_ms);
  section.read("entry_hold_enabled", disturb.entry_hold_enabled);
  section.read("entry_hold_ms", disturb.entry_hold_ms);
  section.read("entry_hold_w0", disturb.entry_hold_w0);
  section.read("entry_hold_w1", disturb.entry_hold_w1);
  section.read("w_pos", disturb.w_pos);
  section.read("w_rot", disturb.w_rot);
  section.read("w_reg", disturb.w_reg);
  section.read("w_reg_smooth", disturb.w_reg_smooth);
  section.read("pinch_enabled", disturb.pinch_enabled);
  section.read("soft_limits_enabled", disturb.soft_limits_enabled);
  // Covers inherited weights too: a negative normal `w_reg` that this table does not replace fails
  // here. The fist pose and the curl are checked by their own parsers below.
  check_disturb(disturb);
  disturb.fist_pose = parse_disturb_fist_pose(section.section("fist_pose"), disturb.fist_pose);
  disturb.curl = parse_curl(section.section("curl"));
  return disturb;
}

IkConfig read_ik_config(const toml::table& table) {
  const Section root(&table, "");
  IkConfig config;
  read_solver_and_schedule(root, config);
  const Section weights = root.section("weights");
  config.weights = parse_weights(weights);
  // The second argument shortens the path in messages to "joint_flexibility", without "weights" in
  // front.
  config.joint_flexibility = parse_joint_flexibility(weights.section("joint_flexibility", "joint_flexibility"));
  root.section("robust").read("delta_pos", config.robust.delta_pos);
  root.section("robust").read("delta_rot", config.robust.delta_rot);
  config.soft_limits = parse_soft_limits(root.section("anatomy").section("soft_limits"));
  config.fist_pose = parse_fist_pose(root.section("anatomy").section("fist_pose"));
  config.pinch = parse_pinch(root.section("contact").section("pinch"));
  // Has to come after the weights, soft limits, fist pose and pinch, since it copies from all
  // four. Earlier, it would inherit their defaults.
  config.disturb = parse_disturb(root.section("disturb"), config);
  return config;
}

}  // namespace

std::string_view embedded_ik_config_toml() { return vx::builtin_asset("ik_config.toml"); }

IkConfig parse_ik_config(std::string_view text) {
  try {
    // The parsed table is a temporary that lives until the call returns. That is long enough, as
    // the configuration keeps copies and no pointers into it.
    return read_ik_config(toml::parse(text));
  } catch (const toml::parse_error& error) {
    vx::fail("ik_config TOML parse error: {}", error.description());
  }
}

// Enabled settings come back unchanged. Disabled ones keep only their fingers and get fixed
// numbers for the rest, so a `w_pinch` of 80 comes back as 50. These numbers meet the rules of
// `check_pinch`, which is not run here: near 0.01 is below far 0.07, and refine 0.004 is above
// contact 0. Keep that true when changing them.
PinchConfig copy_pinch_config(const PinchConfig& pinch) {
  if (pinch.enabled) return pinch;
  return {.enabled = false,
          .fingers = pinch.fingers,
          .d_far_m = 0.07,
          .d_near_m = 0.01,
          .d_contact_m = 0.0,
          .w_pinch = 50.0,
          .d_wta_margin_m = 0.0,
          .c_thumb_min = 0.7,
          .alpha_thumb = 0.1,
          .alpha_max = 0.1,
          .d_refine_m = 0.004,
          .refine_gain = 4.0};
}

}  // namespace vx_ik
