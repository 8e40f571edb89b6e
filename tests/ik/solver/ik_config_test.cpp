/*
 * Parses configuration texts and compares the outcome with literal values, so a changed default,
 * unit or check shows up as a failed expectation. One test pins what the built-in text yields;
 * others swap a snippet of it through built_in_with and look at the resulting field or at the
 * error raised. A few texts are written out by hand to show what a sparse or broken configuration
 * leads to. The tests share no state, since each one parses its own text.
 */
#include "ik/solver/ik_config.h"

#include "geometry/rotation.h"
#include "support/hand_model.h"

namespace vx_ik {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using vx::kRadPerDeg;

// Swaps one snippet before parsing, so a case differs from a working configuration by that snippet
// alone. The snippets follow the spelling of the built-in text, quotes and decimals included, so
// reformatting that text means revisiting the cases.
IkConfig built_in_with(std::string_view from, std::string_view to) {
  return parse_ik_config(vx_test::replaced(embedded_ik_config_toml(), from, to));
}

TEST(IkConfig, EveryBuiltInValueReachesItsField) {
  const IkConfig config = parse_ik_config(embedded_ik_config_toml());
  // FieldsAre takes one matcher per member in declaration order, so adding or removing a member of
  // these structs stops the test from compiling until the list here is brought in line.
  EXPECT_THAT(config.solver, FieldsAre(4, 2, 3, 10, 1e-4));
  EXPECT_THAT(config.schedule, FieldsAre(5, 10, 0.5));
  EXPECT_THAT(config.weights, FieldsAre(0.01, 0.1, 220, 0.08));
  EXPECT_THAT(config.joint_flexibility, FieldsAre(true, std::nullopt, 0.0001, testing::SizeIs(26)));
  // Angles are given in degrees in the text and held in radians: tau_deg = 5.0 arrives as 5 *
  // kRadPerDeg.
  EXPECT_THAT(config.soft_limits, FieldsAre(true, 0.02, 0.02, 5 * kRadPerDeg));
  EXPECT_THAT(config.fist_pose, FieldsAre(true, 60 * kRadPerDeg, 80 * kRadPerDeg, 1, 0.02, 0));
  EXPECT_THAT(config.pinch, FieldsAre(false, ElementsAre("index", "middle", "ring", "little"), 0.06, 0.01, 0, 135, 0,
                                      0.65, 0.1, 0.15, 0.005, 10));
  const DisturbConfig& d = config.disturb;
  // std::tie picks out members by name, so a new member of DisturbConfig is not checked until it
  // is added to one of these groups.
  EXPECT_THAT(std::tie(d.leave_ms, d.fist_ms, d.entry_hold_enabled, d.entry_hold_ms, d.entry_hold_w0, d.entry_hold_w1),
              FieldsAre(1000, 40, true, 200, 10.01, 0.15));
  EXPECT_THAT(std::tie(d.w_pos, d.w_rot, d.w_reg, d.w_reg_smooth, d.pinch_enabled, d.soft_limits_enabled),
              FieldsAre(5, 0.12, 0.01, 0.1, false, false));
  EXPECT_THAT(d.fist_pose, FieldsAre(true, 30 * kRadPerDeg, 80 * kRadPerDeg, 2.5, 0.02, 0.05));
  EXPECT_THAT(d.curl, FieldsAre(true, 1.2, 0.5, 2, 0.02, 0.08));
}

TEST(IkConfig, ADisturbedFingerInheritsWhatTheTextLeavesOut) {
  // The text is sparse and oddly typed on purpose, yet has to parse: schedule is a number where a
  // table belongs, and several switches are not booleans.
  const IkConfig config = parse_ik_config(R"(
      schedule = 7
      solver.max_iters_default = 3.9
      weights = {w_rot = 3, w_reg = 4}
      anatomy.soft_limits = {enabled = 2, w_neg = 0, w_neg_abd = 1}
      anatomy.fist_pose = {enabled = true, flex_start_deg = 1, flex_full_deg = 2, w_abd = 3, w_roll = 4, w_flex = 5}
      disturb = {w_reg = 9, entry_hold_enabled = 1.0, curl.enabled = 'no', fist_pose.enabled = 'no'})");
  // The 3.9 iterations are cut to 3, not rounded to 4; the other four values are the parser's own
  // defaults, which differ from the built-in text.
  EXPECT_THAT(config.solver, FieldsAre(3, 2, 2, 0, 0.0005));
  EXPECT_THAT(config.soft_limits, FieldsAre(true, 0, 1, 3 * kRadPerDeg));
  EXPECT_TRUE(config.pinch.fingers.empty());
  const DisturbConfig& d = config.disturb;
  // Three sources meet here: w_reg = 9 is the finger's own and beats the 4 in weights, w_rot = 3
  // comes from weights, and the other two are defaults given in neither table.
  EXPECT_THAT(std::tie(d.w_pos, d.w_rot, d.w_reg, d.w_reg_smooth), FieldsAre(1, 3, 9, 0.2));
  // The integer 2 switches soft limits on, and the disturbed finger takes that over. The float 1.0
  // does not switch the entry hold on, and the string 'no' does not switch the curl off.
  EXPECT_THAT(std::tie(d.soft_limits_enabled, d.entry_hold_enabled, d.curl.enabled), FieldsAre(true, false, true));
  EXPECT_THAT(d.fist_pose, FieldsAre(true, kRadPerDeg, 2 * kRadPerDeg, 3, 4, 5));

  // With both weights at zero the limits could have no effect, so they come out disabled although
  // the text enables them.
  EXPECT_FALSE(parse_ik_config("anatomy.soft_limits = {enabled = true, w_neg = 0, w_neg_abd = 0}").soft_limits.enabled);
}

TEST(IkConfig, NormalisesEachFingersFlexibility) {
  // Scaling is per finger: the ring's 1.1 comes out as 0.55, a factor of one half. Its distal
  // joint ends at 0.1, half the 0.2 that the index's distal joint keeps.
  const auto alpha = built_in_with("ring_roll_joint = 0.1", "ring_roll_joint = 1.1").joint_flexibility.alpha;
  EXPECT_DOUBLE_EQ(alpha.at("ring_roll_joint"), 0.55);
  EXPECT_DOUBLE_EQ(alpha.at("ring_distal_joint"), 0.1);
  EXPECT_DOUBLE_EQ(alpha.at("index_distal_joint"), 0.2);
}

TEST(IkConfig, PinchPartnersAreAListOrOneName) {
  const auto fingers = [](std::string_view value) {
    return built_in_with(R"(["index", "middle", "ring", "little"])", value).pinch.fingers;
  };
  EXPECT_THAT(fingers("'ring'"), ElementsAre("ring"));
  // Entries that are not strings are dropped and duplicates are kept, so three entries leave two
  // names.
  EXPECT_THAT(fingers("['index', 3, 'index']"), ElementsAre("index", "index"));
  // A value without a single usable name falls back to all four fingers, unlike a text with no
  // pinch table, which leaves the list empty.
  for (const std::string_view none : {"[]", "[1]", "7"}) EXPECT_EQ(fingers(none).size(), 4);
}

TEST(IkConfig, WhilePinchIsOffItsControllerGetsTheFallbackNumbers) {
  PinchConfig pinch = parse_ik_config(embedded_ik_config_toml()).pinch;
  // Only the switch and the finger list survive the copy; w_pinch, for example, becomes 50 in
  // place of the configured 135.
  EXPECT_THAT(copy_pinch_config(pinch), FieldsAre(false, pinch.fingers, 0.07, 0.01, 0, 50, 0, 0.7, 0.1, 0.1, 0.004, 4));
  pinch.enabled = true;
  EXPECT_EQ(copy_pinch_config(pinch).w_pinch, 135);
}

TEST(IkConfig, NamesTheFirstFault) {
  // One message covers all the gate conditions, so two rows share it: an exit lowered to 0.6,
  // which no longer exceeds the accumulated gate, and a frame count of zero.
  constexpr std::string_view kGates =
      "disturb enter gates must satisfy 0 <= immediate < accumulated < exit <= 1, frames > 0";
  constexpr std::string_view kTimes = "disturb times must be > 0 and weights >= 0";
  // Each row holds the snippet, its replacement and the message expected. Several sit right on a
  // boundary: a full flexion of 60 degrees equals the start and is refused, and a near distance of
  // 0.05995 leaves a span of 0.00005, below 1e-4. A fist_ms of 0.9 counts as not positive because
  // it is cut to whole milliseconds, and the nan row guards against a check written so that NaN
  // slips past it.
  const std::array<std::string_view, 3> cases[] = {
      {"max_iters_default = 4", "max_iters_default = '4'", "expected number at max_iters_default"},
      {"eps =", "K = 'a'\neps =", "expected number at joint_flexibility.K"},
      {"joint_flexibility.little]", "joint_flexibility.pinky]", "joint_flexibility.little missing"},
      {"thumb_roll_joint", "other", "joint_flexibility.thumb missing thumb_roll_joint"},
      {"ring_roll_joint = 0.1", "ring_roll_joint = 0", "joint_flexibility.ring.ring_roll_joint must be > 0"},
      {"w_neg_abd", "other", "anatomy.soft_limits missing w_neg_abd"},
      {"w_neg = 0.02", "w_neg = -1", "anatomy.soft_limits w_neg/w_neg_abd must be >= 0"},
      {"tau_deg = 5.0", "tau_deg = 0", "anatomy.soft_limits.tau_deg must be > 0"},
      {"= 80.0", "= 60", "anatomy.fist_pose flex_full_deg must be > flex_start_deg"},
      {"w_roll = 0.02", "w_roll = -1", "anatomy.fist_pose weights must be >= 0"},
      {"\"index\"", "'thumb'", "contact.pinch.fingers must not include thumb"},
      {"\"little\"", "'pinky'", "contact.pinch.fingers unknown: pinky"},
      {"refine_gain", "other", "contact.pinch missing refine_gain"},
      {"d_far_m = 0.06", "d_far_m = 'a'", "expected number at contact.pinch.d_far_m"},
      {"slide]\nenabled = false", "slide]\nenabled = true",
       "contact.pinch.capsule_slide.enabled is Python-only; set enabled=false for C++ / host"},
      {"d_far_m = 0.06", "d_far_m = 0", "contact.pinch d_far_m must be > 0"},
      {"d_near_m = 0.01", "d_near_m = 0.06", "contact.pinch d_near_m must be >= 0 and < d_far_m"},
      {"d_near_m = 0.01", "d_near_m = 0.05995", "contact.pinch d_far_m - d_near_m must be >= 1e-4"},
      {"d_contact_m = 0.00", "d_contact_m = nan", "contact.pinch d_contact_m must be >= 0"},
      {"135.0", "-1", "contact.pinch w_pinch must be >= 0"},
      {"0.65", "1.1", "contact.pinch c_thumb_min must be in [0, 1]"},
      {"alpha_thumb = 0.1", "alpha_thumb = 0", "contact.pinch alpha_thumb must be in (0, 1]"},
      {"alpha_max = 0.15", "alpha_max = 2", "contact.pinch alpha_max must be in (0, 1]"},
      {"refine_gain = 10.0", "refine_gain = -1", "contact.pinch refine_gain must be >= 0"},
      {"d_refine_m = 0.005", "d_refine_m = 0", "contact.pinch d_refine_m must be > d_contact_m when refine_gain > 0"},
      {"exit_above = 0.85", "exit_above = 0.6", kGates},
      {"frames = 5", "frames = 0", kGates},
      {"fist_ms = 40", "fist_ms = 0.9", kTimes},
      {"w_pos = 5.0", "w_pos = -1", kTimes},
      {"fist_pose]\nenabled = true", "fist_pose]\nenabled = false",
       "disturb.fist_pose flex_full_deg must be > flex_start_deg"},
      {"w_abd = 2.5", "w_abd = -1", "disturb.fist_pose weights must be >= 0"},
      {"step_rad = 0.08", "step_rad = -1", "disturb.curl ratios, weight, and steps must be >= 0"},
  };
  for (const auto& [from, to, message] : cases) {
    // The whole message is compared, so a row also fails if a different check fires ahead of the
    // one it names.
    EXPECT_EQ(vx_test::error_of([&from = from, &to = to] { built_in_with(from, to); }),
              "ik_config: " + std::string(message));
  }
  // Syntax errors carry their own prefix, and the rest is the TOML parser's wording, so just the
  // start is compared.
  EXPECT_THAT(vx_test::error_of([] { parse_ik_config("[["); }), testing::StartsWith("ik_config TOML parse error: "));
}

}  // namespace
}  // namespace vx_ik
