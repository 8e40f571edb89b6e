/*
 * Checks run_stage2, which estimates where the transmitter sits on the hand, and how far apart the
 * knuckles are, from a still open hand and a still fist. StillGestures owns both recordings, the
 * seed and the true base rotation, and a test shifts coils or edits the seed before it runs the
 * stage again. Without a config run() gives the first estimate; with one, that estimate is
 * refined. Several tests compare the two, or place the input just on either side of a limit.
 */
#include "calib/stages/stage2.h"

#include <gmock/gmock.h>

#include "calib/support/simulated_gestures.h"
#include "geometry/rotation.h"
#include "support/errors.h"
#include "support/numeric.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using vx::Hand;
using vx_test::error_of;
using vx_test::kNoError;
using vx_test::near;

/// A simulated wearer's still gestures, with a Stage1 that has found the truth.
struct StillGestures {
  explicit StillGestures(const vx_sim::HandGeometry& hand) : gestures(hand) {
    stage1.base_rotation = vx::euler_deg_to_rotation(hand.tx_rpy_deg);
  }

  vx::Result<Stage2Result> run(const CalibIkConfig* config = nullptr, const std::string& urdf_uri = "") const {
    return run_stage2(open, fist, seed, urdf_uri, stage1, config);
  }

  /// Moves a coil, in the model's axes.
  void move(CalibSession& session, int finger, const Vector3d& by) const {
    // Coil positions are recorded in the transmitter's axes, so the offset is turned back by the
    // transpose, which is a rotation's inverse. It relies on stage1 still holding the true
    // rotation.
    for (CoilFrame& frame : session.coils) frame[finger].position += stage1.base_rotation.transpose() * by;
  }

  // Coils are measured from the transmitter: moving it by some offset looks the same as moving all
  // coils of both gestures by the opposite one.
  void move_transmitter(const Vector3d& by) {
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      move(open, finger, -by);
      move(fist, finger, -by);
    }
  }

  /// Of a right hand: the distance between the index and the little finger's coil.
  void set_fist_width(double width_m) {
    // Starting again from the index finger's coil makes the width absolute, so repeated calls do
    // not add up.
    for (CoilFrame& frame : fist.coils) frame[vx::kLittle].position = frame[vx::kIndex].position;
    move(fist, vx::kLittle, {-width_m, 0, 0});
  }

  vx_test::SimulatedGestures gestures;
  CalibSession open = gestures.session(CalibGesture::kOpenStatic);
  CalibSession fist = gestures.session(CalibGesture::kFistStatic);
  HandSeed seed = gestures.seed();
  Stage1Result stage1;
};

TEST(Stage2, FindsTheTransmitterOnEitherHand) {
  for (const Hand side : {Hand::kLeft, Hand::kRight}) {
    vx_sim::HandGeometry hand = vx_sim::other_hand(side, 1.0);
    hand.tx_position_mm.x() = 9.0;  // Far enough off the middle for a wrong sign to show.
    // The open hand is 5° from the flat one that the estimate takes it for, which is worth 3 mm.
    EXPECT_TRUE(near(StillGestures(hand).run()->base_translation * vx::kMmPerM, hand.tx_position_mm, 3.5));
  }
}

TEST(Stage2, AllowsForCoilsThatTheSeedKnowsToSitOffCentre) {
  const CalibIkConfig config = vx_test::builtin_calib_config();
  const vx_sim::HandGeometry centred = vx_sim::other_hand(Hand::kRight, 1.0);
  vx_sim::HandGeometry shifted = centred;
  const vx::PerFinger<Vector3d> shifts_mm = {{{2, 1, 0}, {1.5, 4, 0}, {0.5, 2.5, 0}, {1.5, 3.5, 0}, {0.5, -1.5, 0}}};
  for (int f = 0; f < vx::kFingerCount; ++f) shifted.fingers[f].coil_shift_mm = shifts_mm[f];
  StillGestures off_centre(shifted);
  // The seed's bias is what has to be added to undo the shift, hence the minus sign, and it is in
  // metres.
  for (int f = 0; f < vx::kFingerCount; ++f) off_centre.seed.coil_tx_bias_m[f] = -shifts_mm[f] / vx::kMmPerM;

  const StillGestures plain(centred);
  for (const CalibIkConfig* refined : {static_cast<const CalibIkConfig*>(nullptr), &config}) {
    EXPECT_TRUE(near(off_centre.run(refined)->base_translation, plain.run(refined)->base_translation, 2e-4));
  }
}

TEST(Stage2, RefinementAllowsForALooseFist) {
  const CalibIkConfig config = vx_test::builtin_calib_config();
  for (const Hand side : {Hand::kLeft, Hand::kRight}) {
    // The very hand that the seed describes, so that only the joint angles are unknown.
    StillGestures still(vx_sim::default_hand(side));
    still.seed = *parse_hand_seed_text(embedded_hand_seed_toml(side));
    still.gestures.record(CalibGesture::kFistStatic, vx_sim::hold(vx_sim::curled(0.8)));
    // The session is a copy taken at construction, so it must be fetched again after the new
    // recording.
    still.fist = still.gestures.session(CalibGesture::kFistStatic);

    const Vector3d truth_m = still.gestures.hand().tx_position_mm / vx::kMmPerM;
    const double first_error_m = (still.run()->base_translation - truth_m).norm();
    EXPECT_LT((still.run(&config)->base_translation - truth_m).norm(), first_error_m - 0.001);
  }
}

TEST(Stage2, SpreadsTheKnucklesOverTheWidthOfTheFist) {
  StillGestures still(vx_sim::other_hand(Hand::kRight, 1.0));
  still.set_fist_width(0.05);
  FingerVectors expected = *still.seed.palm_mcp_m;
  // The knuckles span 1.26 times the fist's width: 50 mm gives 63 mm, split into 22.26, 21 and
  // 19.74 mm. Only x changes; the thumb and the other coordinates stay as in the seed.
  expected[vx::kIndex].x() = 0.03276;
  expected[vx::kMiddle].x() = 0.0105;
  expected[vx::kRing].x() = -0.0105;
  expected[vx::kLittle].x() = -0.03024;
  const FingerVectors knuckles = still.run()->palm_mcp_m.value();
  for (int f = 0; f < vx::kFingerCount; ++f) EXPECT_TRUE(near(knuckles[f], expected[f], 1e-12));

  constexpr std::string_view kSpacing = "Stage2 knuckle spacing (mm) outside 10-38 mm";
  // The narrowest spacing is 0.3948 of the width and meets the lower limit first: 25.3 mm gives
  // 9.99 mm and 25.4 mm gives 10.03 mm. The widest is 0.4452 of it and meets the upper one: 85.3
  // mm gives 37.98 mm and 85.4 mm gives 38.02 mm.
  const std::pair<double, std::string_view> cases[] = {
      {0.0253, kSpacing},
      {0.0254, kNoError},
      {0.0853, kNoError},
      {0.0854, kSpacing},
      {0.0, "Stage2 MCP span from fist index/little coils is not a width"}};
  for (const auto& [width_m, error] : cases) {
    still.set_fist_width(width_m);
    EXPECT_EQ(error_of(still.run()), error) << width_m;
  }
  still.seed.palm_mcp_m.reset();
  EXPECT_FALSE(still.run()->palm_mcp_m);
}

TEST(Stage2, WantsTheTransmitterBetween50And90MmAlongThePalmWithinTheEstimatesSpread) {
  StillGestures still(vx_sim::other_hand(Hand::kRight, 1.0));
  double height_m = still.run()->base_translation.z();
  const auto error_at = [&](double new_height_m) {
    // Moves accumulate in the sessions, so the transmitter goes by the difference from its last
    // height, which std::exchange returns while storing the new one.
    still.move_transmitter({0, 0, new_height_m - std::exchange(height_m, new_height_m)});
    return error_of(still.run());
  };
  // The limits of 50 and 90 mm are widened by 6 mm, to 44 and 96 mm. 43.96 mm is refused although
  // the message rounds it to 44.0.
  EXPECT_EQ(error_at(0.04396),
            "base t_z=44.0 mm outside 50–90 mm: the transmitter is not sitting on the back of this glove");
  EXPECT_EQ(error_at(0.04401), kNoError);
  EXPECT_THAT(error_at(0.0961), testing::StartsWith("base t_z=96.1 mm"));
  EXPECT_EQ(error_at(0.09599), kNoError);

  still.seed.palm_mcp_m.reset();  // Or the width of the fist would be refused first.
  // NaN compares false with both limits, so a check for "too low or too high" would let it
  // through. This comes after the last move(), which would otherwise write NaN into the coils.
  still.stage1.base_rotation.setConstant(NAN);
  EXPECT_THAT(error_of(still.run()), testing::StartsWith("base t_z="));
}

TEST(Stage2, KeepsTheFirstEstimateWhenTheRefinedOneIsImplausible) {
  const CalibIkConfig config = vx_test::builtin_calib_config();
  StillGestures still(vx_sim::other_hand(Hand::kRight, 1.0));
  const double first_m = still.run()->base_translation.z();
  const double refined_m = still.run(&config)->base_translation.z();
  const double bound_m = refined_m > first_m ? 0.096 : 0.044;
  // Puts the limit halfway between the two estimates, with the first one inside. For instance, 70
  // and 72 mm would shift by 25 mm to 95 and 97 mm, and only the refined one breaks the limit of
  // 96 mm.
  still.move_transmitter({0, 0, bound_m - (first_m + refined_m) / 2});
  EXPECT_EQ(still.run(&config)->base_translation, still.run()->base_translation);
}

TEST(Stage2, ReportsAModelItCannotBuildAndAnUnknownHand) {
  StillGestures still(vx_sim::other_hand(Hand::kRight, 1.0));
  EXPECT_THAT(error_of(still.run(nullptr, "/no/such.urdf")), testing::HasSubstr("/no/such.urdf"));
  still.seed.hand = "Both";
  EXPECT_EQ(error_of(still.run()), "hand must be left|right, got Both");
}

}  // namespace
}  // namespace vx_calib
