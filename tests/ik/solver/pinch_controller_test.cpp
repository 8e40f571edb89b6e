/*
 * Feeds thumb-to-finger distances, and in some tests the distances between coils, into a
 * controller and checks which partner wins, how strongly the pair is pulled and what distance is
 * commanded. The controller remembers its winner, the thumb's compliance and the nearest coil gap
 * from one update to the next, so the order of the updates within a test matters. The expected
 * numbers follow from the built-in settings, except where a test overrides them first.
 */
#include "ik/solver/pinch_controller.h"

#include "support/hand_model.h"

namespace vx_ik {
namespace {

using testing::DoubleEq;
using testing::ElementsAre;

// Beyond the built-in d_far_m of 0.06, so a finger placed here takes no part in a pinch.
constexpr double kFar = 0.2;

PinchConfig built_in() { return parse_ik_config(embedded_ik_config_toml()).pinch; }

/// As the coils show the index's tip from the thumb's.
vx::PerFinger<std::optional<double>> index_coils_apart(double distance) {
  vx::PerFinger<std::optional<double>> distances{};
  distances[vx::kIndex] = distance;
  return distances;
}

TEST(PinchController, CommandsAShareOfTheWayAndPullsHarderNearContact) {
  PinchConfig settings = built_in();
  // Partners are numbered by their place in this list, not by finger, so the index is partner 1
  // here. The middle finger is left out, and its 1 mm distance below must not win.
  settings.fingers = {"ring", "index"};
  settings.d_contact_m = 0.001;
  PinchController controller(settings);

  const PinchSolveInput& input = controller.update({0, 0.03, 0.001, 0.04, kFar});
  EXPECT_EQ(input.winner, 1);
  // The weight is a smoothstep between the far and near distances: t = (0.06 - 0.03) / 0.05 = 0.6,
  // and 0.6 * 0.6 * (3 - 2 * 0.6) = 0.648.
  EXPECT_THAT(input.partner_weights, ElementsAre(0, DoubleEq(0.648)));
  // Of the 29 mm left above the contact distance, the command takes off alpha_max times the
  // weight, 0.15 * 0.648.
  EXPECT_THAT(input.d_target, ElementsAre(0, DoubleEq(0.001 + 0.029 * (1 - 0.15 * 0.648))));
  EXPECT_EQ(input.w_eff, 135);

  // Below d_refine_m the pull grows with the share of the way to contact: (0.005 - 0.003) / (0.005
  // - 0.001) = 0.5, times the gain of 10, plus 1, gives 6.
  EXPECT_DOUBLE_EQ(controller.update({0, kFar, 0, 0.003, 0}).w_eff, 135 * 6);
  // update returns a reference to the controller's own result, so input already shows the latest
  // call.
  EXPECT_THAT(input.partner_weights, ElementsAre(1, 0));
  // The share is capped at 1, so tips closer than the contact distance get a factor of 11 and no
  // more.
  EXPECT_DOUBLE_EQ(controller.update({0, kFar, 0, 0, 0}).w_eff, 135 * 11);
  EXPECT_EQ(input.d_cmd, 0.001);

  // NaN does not count as near, and neither does a finger exactly at d_far_m. The result is
  // cleared except for the thumb's compliance, which is still recovering from the earlier pinches.
  EXPECT_THAT(controller.update({0, NAN, 0, 0.06, 0}),
              testing::FieldsAre(ElementsAre(0, 0), ElementsAre(0, 0), testing::Lt(1), std::nullopt, 0, 0, 0, 0, 0));
}

// The coils' gap at their nearest is what the pull bridges; a wider one is the fingers opening.
TEST(PinchController, JudgesItsStrengthByHowFarTheCoilsShowThePairParted) {
  PinchConfig settings = built_in();
  settings.fingers = {"index"};
  PinchController controller(settings);
  PinchController without_coils(settings);
  const auto same_as_without_coils = [&](const PinchSolveInput& input, double solved) {
    // The three compared values depend on the present frame alone, so this controller may miss the
    // frames that are not compared.
    const PinchSolveInput& plain = without_coils.update({0, solved, kFar, kFar, kFar});
    EXPECT_DOUBLE_EQ(input.W, plain.W);
    EXPECT_DOUBLE_EQ(input.w_eff, plain.w_eff);
    EXPECT_DOUBLE_EQ(input.d_cmd, plain.d_cmd);
  };
  same_as_without_coils(controller.update({0, 0.001, kFar, kFar, kFar}, index_coils_apart(0.004)), 0.001);
  // The coils have parted by 0.5 mm, less than the 1 mm between the solved tips, so the judgement
  // does not change.
  same_as_without_coils(controller.update({0, 0.001, kFar, kFar, kFar}, index_coils_apart(0.0045)), 0.001);

  // The nearest gap so far was 4 mm, so 24 mm means parted by 20 mm: t = 0.8 and the weight is
  // 0.896, where the solved 2 mm alone would give 1.
  const PinchSolveInput& opening = controller.update({0, 0.002, kFar, kFar, kFar}, index_coils_apart(0.024));
  EXPECT_DOUBLE_EQ(opening.W, 0.896);  // Judged at 20 mm,
  EXPECT_EQ(opening.w_eff, 135);
  EXPECT_DOUBLE_EQ(opening.d_cmd, 0.002 * (1 - 0.15 * 0.896));  // but still commanded from the solved tips.
  EXPECT_EQ(opening.d0, 0.002);

  // A pair that wins anew starts from where the coils are then. A coil lost for a frame shows no parting, and the
  // pair's nearest gap outlasts it.
  EXPECT_EQ(controller.update({0, kFar, kFar, kFar, kFar}, index_coils_apart(0.004)).winner, std::nullopt);
  same_as_without_coils(controller.update({0, 0.002, kFar, kFar, kFar}, index_coils_apart(0.024)), 0.002);
  same_as_without_coils(controller.update({0, 0.002, kFar, kFar, kFar}), 0.002);
  // The nearest gap since the pair won again is 24 mm, so 44 mm is once more a parting of 20 mm.
  const PinchSolveInput& after_loss = controller.update({0, 0.002, kFar, kFar, kFar}, index_coils_apart(0.044));
  EXPECT_DOUBLE_EQ(after_loss.W, 0.896);
  EXPECT_EQ(after_loss.w_eff, 135);
}

TEST(PinchController, AWinnerWithinReachKeepsItsPlaceByTheMargin) {
  PinchConfig settings = built_in();
  settings.d_wta_margin_m = 0.002;
  PinchController controller(settings);
  // The frames build on each other. At 20 against 21 mm the index leads by less than the 2 mm
  // margin, and at 18 mm by more. In the last frame the little finger leads the index by just 1.4
  // mm, which would not be enough if the margin still applied.
  const std::pair<vx::PerFinger<double>, int> frames[] = {
      {{0, 0.022, 0.021, kFar, kFar}, 1},
      {{0, 0.020, 0.021, kFar, kFar}, 1},
      {{0, 0.018, 0.021, kFar, kFar}, 0},
      {{0, 0.0599, kFar, 0.059, 0.0585}, 3},  // The winner is out of reach, and its margin goes with it.
  };
  for (const auto& [distances, winner] : frames) EXPECT_EQ(controller.update(distances).winner, winner);
}

TEST(PinchController, TheThumbGivesWayGraduallyAndRecovers) {
  PinchController controller(built_in());
  // Each update covers alpha_thumb, a tenth, of the way to the goal: 1 - 0.1 * (1 - 0.65) = 0.965,
  // then back towards 1 by a tenth of the remaining 0.035.
  EXPECT_DOUBLE_EQ(controller.update({0, 0.02, kFar, kFar, kFar}).c_thumb, 0.965);
  EXPECT_DOUBLE_EQ(controller.update({0, kFar, kFar, kFar, kFar}).c_thumb, 0.9685);
}

TEST(PinchController, MovesTheModelOnlyWhenToldItIsStale) {
  HandModel model = vx_test::default_model();
  JointVector q = JointVector::Zero();
  q.segment<4>(1) << 0.9, 0, 0.9, 0.4;
  q.segment<4>(20) << 0.7, 0.2, 0, 0.4;
  PinchController controller(built_in());
  // The flag says the model is already current, so the controller reads the default pose and q has
  // no effect.
  EXPECT_EQ(controller.update(model, q, true).winner, std::nullopt);
  const PinchSolveInput& input = controller.update(model, q, false);
  // Now q is put into the model first, which brings thumb and index within reach. The model keeps
  // that pose, so the next check can read the same tips from it.
  EXPECT_EQ(input.winner, 0);
  EXPECT_EQ(input.d0, (model.tip_position(vx::kThumb) - model.tip_position(vx::kIndex)).norm());
}

TEST(PinchController, RefusesSettingsThatMakeNoSense) {
  // Each case spoils one field of otherwise valid settings. With a contact distance of 0 and a
  // gain of 10, a d_refine_m of 0 is refused for being equal, not smaller.
  const std::tuple<double PinchConfig::*, double, std::string_view> cases[] = {
      {&PinchConfig::d_contact_m, NAN, "PinchController: d_contact_m must be >= 0"},
      {&PinchConfig::alpha_max, 0, "PinchController: alpha_max must be in (0, 1]"},
      {&PinchConfig::refine_gain, -1, "PinchController: refine_gain must be >= 0"},
      {&PinchConfig::d_refine_m, 0, "PinchController: d_refine_m must be > d_contact_m when refine_gain > 0"},
      {&PinchConfig::d_far_m, 0, "pinch: d_far_m must be > 0"},
      {&PinchConfig::d_near_m, 0.06, "pinch: d_near_m must be >=0 and < d_far_m"},
      {&PinchConfig::d_near_m, 0.05995, "pinch: d_far_m - d_near_m must be >= 1e-4"},
  };
  for (const auto& [field, value, message] : cases) {
    PinchConfig settings = built_in();
    settings.*field = value;
    EXPECT_EQ(vx_test::error_of([&] { PinchController{settings}; }), message);
  }
  EXPECT_EQ(vx_test::error_of([] { PinchController{PinchConfig{}}; }), "PinchController: fingers empty");
}

}  // namespace
}  // namespace vx_ik
