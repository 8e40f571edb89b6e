/*
 * Drives whole trackers with coil samples made from simulated postures and compares the links they
 * publish with the simulated hand. The fixture makes a new input per frame, advancing a manual
 * clock and the frame number and remembering the posture, so that errors can be measured against
 * it afterwards. Its tests run once per hand and build up state in one tracker, which is why they
 * settle on a posture before they measure. The last two tests cover creating trackers from
 * calibration texts and saved profiles.
 */
#include "ik/tracker.h"

#include <cfloat>

#include "geometry/rotation.h"
#include "ik/coil_targets.h"
#include "ik/model/hand_calibration.h"
#include "sim/motions.h"
#include "support/files.h"
#include "support/hand_model.h"
#include "support/manual_clock.h"
#include "support/numeric.h"
#include "support/process.h"
#include "support/tracker_input.h"

namespace vx_ik {
namespace {

using Eigen::Vector3d;
using enum IkStatus;
using testing::FieldsAre;
using vx::Hand;
using vx_test::near;

constexpr std::chrono::milliseconds kFramePeriod{8};

Vector3d position_of(const LinkPose& link) { return Eigen::Vector3f::Map(link.position.data()).cast<double>(); }

class Tracker : public testing::TestWithParam<Hand> {
 protected:
  // Every call stands for one new frame: time moves on by 8 ms and the frame number goes up,
  // starting at 1. A test that wants the same frame twice has to reuse the returned input.
  IkTrackerInput input_for(const vx_sim::Posture& posture) {
    clock.sleep_for(kFramePeriod);
    worn = posture;
    return vx_test::tracker_input(vx_sim::truth_of(hand, posture), hand.side, ++frame_id);
  }

  // Long enough by default for the solution to settle: 60 frames are 480 ms. A failed assertion
  // leaves only this function, so the calling test carries on.
  void hold(const vx_sim::Posture& posture, int frames = 60) {
    for (int frame = 0; frame < frames; ++frame) ASSERT_EQ(tracker.step(input_for(posture)), kOk);
  }

  // Link 0 is the palm, followed by four links per finger from the thumb on, the tip being the
  // fourth. The index, finger 1, has its tip at 8.
  Vector3d tip(int finger) const { return position_of(tracker.get_finger_frames()[4 + 4 * finger]); }

  /// Of the finger's knuckle, middle joint, last joint and tip.
  Eigen::Array4d errors_mm(int finger) const {
    const LinkPoses links = tracker.get_finger_frames();
    const auto truth_mm = vx_sim::finger_points_mm(hand, finger, worn.fingers[finger]);
    Eigen::Array4d errors;
    for (int i = 0; i < 4; ++i) errors[i] = (1000 * position_of(links[1 + 4 * finger + i]) - truth_mm[i]).norm();
    return errors;
  }

  vx_sim::HandGeometry hand = vx_sim::default_hand(GetParam());
  // Members are initialised in the order they are declared, so the clock has to stand before the
  // tracker that is built with it.
  vx_test::ManualClock clock;
  IkTracker tracker{default_hand_calibration_toml(GetParam()), GetParam(), clock};
  vx_sim::Posture worn;
  uint32_t frame_id = 0;
};

INSTANTIATE_TEST_SUITE_P(Hands, Tracker, testing::Values(Hand::kLeft, Hand::kRight),
                         [](const auto& test) { return std::string(vx::hand_name(test.param)); });

TEST_P(Tracker, FollowsAMovingHand) {
  constexpr int kFrames = 480;
  const vx_sim::Motion motion = vx_sim::flexing_fingers();
  // Settles on the starting posture, so that the error of the first few solves stays out of the
  // average.
  hold(motion(0), 20);
  Eigen::Array4d squares_mm2 = Eigen::Array4d::Zero();
  for (int frame = 0; frame < kFrames; ++frame) {
    ASSERT_EQ(tracker.step(input_for(motion(frame / 120.0))), kOk);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) squares_mm2 += errors_mm(finger).square();
  }
  // Squares were summed over frames and fingers but separately per joint, so each of the four
  // values is the RMS of one kind of joint.
  const Eigen::Array4d rms_mm = (squares_mm2 / (kFrames * vx::kFingerCount)).sqrt();
  RecordProperty("fingertip_rms_mm", std::to_string(rms_mm[3]));
  // The knuckles get a far tighter bound, a micrometre, than the 3 mm allowed for the worst of the
  // four.
  EXPECT_LT(rms_mm[0], 1e-3);
  EXPECT_LT(rms_mm.maxCoeff(), 3.0);
}

// The smoothing looks ahead on the samples' own times, so a host that polls at odd moments gets the same hand.
TEST_P(Tracker, TheHostsPollingTimesDoNotMoveTheHand) {
  vx_test::ManualClock odd_clock;
  IkTracker odd{default_hand_calibration_toml(GetParam()), GetParam(), odd_clock};
  std::mt19937 random(6);
  std::uniform_int_distribution<int> poll_ms(2, 40);
  const vx_sim::Motion motion = vx_sim::flexing_fingers();
  for (int frame = 0; frame < 240; ++frame) {
    // Steps of 2 to 40 ms, against the steady 8 ms of the fixture's clock. The fixed seed repeats
    // the same times on each run.
    odd_clock.advance(std::chrono::milliseconds(poll_ms(random)));
    const IkTrackerInput input = input_for(motion(frame / 120.0));
    // Both trackers get the same input, and the angles must be equal to the last bit, so any
    // influence of the host's clock shows up.
    ASSERT_EQ(tracker.poll(input).q, odd.poll(input).q) << frame;
  }
}

TEST_P(Tracker, PublishesTheLinksOfItsJointAngles) {
  hold(vx_sim::curled(0.6));
  const IkPollResult result = tracker.poll(input_for(vx_sim::curled(0.6)));
  HandModel model = vx_test::default_model(GetParam());
  // Runs the published angles through a separate model, which catches links that belong to another
  // solve or are listed in the wrong order.
  model.update(Eigen::Vector<float, VX_IK_NQ>::Map(result.q.data()).cast<double>());
  const LinkPoses links = tracker.get_finger_frames();
  const std::pair<int, std::string_view> named[] = {{0, "palm_link"},
                                                    {2, "thumb_middle_joint"},
                                                    {5, "index_proximal_joint"},
                                                    {15, "ring_distal_joint"},
                                                    {20, "little_tip_link"}};
  for (const auto& [link, name] : named) {
    const vx::RigidTransform expected = model.frame_pose(find_frame(model.tree(), name));
    // The tolerances leave room for the single precision in which angles and links are published.
    EXPECT_TRUE(near(position_of(links[link]), expected.translation, 1e-7)) << name;
    EXPECT_TRUE(near(vx::quat_from_wxyz(links[link].orientation).toRotationMatrix(), expected.rotation, 1e-6)) << name;
  }
}

// The pull works against the coils, so it narrows a gap without ever quite closing it.
TEST_P(Tracker, PinchHandlingDrawsANearPinchTogether) {
  for (const int finger : {vx::kIndex, vx::kMiddle, vx::kRing, vx::kLittle}) {
    const vx_sim::Posture near_pinch = vx_sim::pinch(hand, finger, 4.0);
    // Sets the switch before holding, then gives the tracker 120 frames to forget the previous
    // setting and the previous finger's posture.
    const auto gap_mm = [&](bool pinch) {
      EXPECT_EQ(tracker.set_pinch_enabled(pinch), kOk);
      EXPECT_EQ(tracker.get_pinch_enabled(), pinch);
      hold(near_pinch, 120);
      return 1000 * (tip(vx::kThumb) - tip(finger)).norm();
    };
    const double unaided_mm = gap_mm(false);
    EXPECT_NEAR(unaided_mm, 4.0, 1.0) << finger;
    // Ring and little finger are held to a relative bound: if the gap is 4 mm unaided, it must
    // fall below 3 mm.
    EXPECT_LT(gap_mm(true), finger <= vx::kMiddle ? 2.0 : 0.75 * unaided_mm) << finger;
  }
}

// Opening at 60 mm/s, the tips part with the coils, about a quarter narrower and a little behind. Judged by the solved
// tips alone, the pull near contact would hold them together until the coils came to rest.
TEST_P(Tracker, AClosedPinchLetsGoAsTheCoilsPart) {
  ASSERT_EQ(tracker.set_pinch_enabled(true), kOk);
  const auto gap_mm = [&] { return 1000 * (tip(vx::kThumb) - tip(vx::kIndex)).norm(); };
  hold(vx_sim::pinch(hand, vx::kIndex), 120);
  // The opening below proves nothing unless the pinch has really closed first.
  ASSERT_LT(gap_mm(), 1.0);

  constexpr double kOpenMm = 15;
  constexpr int kFrames = 30;
  // One frame per step, each 0.5 mm wider, so the tracker never gets time to settle on a gap.
  for (int frame = 1; frame <= kFrames; ++frame) hold(vx_sim::pinch(hand, vx::kIndex, kOpenMm * frame / kFrames), 1);
  // Measured straight after the last step, with no settling, so a pull that lets go late fails
  // here.
  EXPECT_GT(gap_mm(), kOpenMm / 2);
}

TEST_P(Tracker, ADisturbedFingerDistrustsItsPositionUntilASecondAfterItsRelease) {
  hold(vx_sim::curled(0.4));
  const Vector3d calm = tip(vx::kIndex);
  const auto tip_moved_mm = [&](int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      IkTrackerInput input = input_for(vx_sim::curled(0.4));
      // Pushes the index's coil 20 mm away from its true place while the simulated finger stays
      // still, so the tip's movement shows how far the tracker believes the coil.
      input.coils[vx::kIndex].position[0] += 0.02F;
      tracker.step(input);
    }
    return 1000 * (tip(vx::kIndex) - calm).norm();
  };
  EXPECT_EQ(tracker.set_finger_disturb(vx::kIndex, true), kOk);
  // The calls add up on one tracker, so their order matters: 80 ms after the finger is marked as
  // disturbed it has hardly moved, and 480 ms later it is still within 5 mm.
  EXPECT_LT(tip_moved_mm(10), 1.0);
  EXPECT_LT(tip_moved_mm(60), 5.0);
  tracker.set_finger_disturb(vx::kIndex, false);
  // Trust does not return at once: 40 ms after the release the tip is still less than 8 mm away.
  EXPECT_LT(tip_moved_mm(5), 8.0);
  // Another 125 frames bring the time since release to 1040 ms, just past the 1000 ms leave time,
  // and the tip has then followed most of the 20 mm.
  EXPECT_GT(tip_moved_mm(125), 17.0);

  // The wrist has a coil but is not a finger, so it is refused just like a negative index.
  EXPECT_EQ(tracker.set_finger_disturb(vx::kWrist, true), kOutOfRange);
  EXPECT_EQ(tracker.set_finger_disturb(-1, true), kOutOfRange);
  EXPECT_THAT(tracker.get_disturb_thresholds(), FieldsAre(0.2F, 0.6F, 5, 0.85F, 40, 500, 1000));
}

TEST_P(Tracker, SolvesOnlyNewFramesOfItsOwnHand) {
  IkTrackerInput input = input_for(vx_sim::relaxed());
  // Zero is a valid first frame number and must not be taken for one already seen.
  input.frame_id = 0;
  IkTrackerInput refused = input;
  refused.hand = 1 - input.hand;
  EXPECT_EQ(tracker.step(refused), kOutOfRange);
  refused.version = 0;
  // The hand is still the wrong one here, so this also shows that the version is checked before
  // the hand.
  EXPECT_EQ(tracker.step(refused), kBadArgument);
  // poll reports that there is no solution yet rather than why the input was refused.
  EXPECT_THAT(tracker.poll(refused), FieldsAre(2, kNothingYet, 0, 0, testing::Each(0)));

  // The refused inputs had the same frame number, and this one is still solved: a refusal does not
  // use the number up.
  const IkPollResult solved = tracker.poll(input);
  EXPECT_THAT(solved, FieldsAre(2, kOk, 0, testing::Gt(0), testing::Contains(testing::Gt(0.1))));
  // With nothing new to solve, poll repeats the last angles and its fourth field is zero.
  EXPECT_THAT(tracker.poll(input), FieldsAre(2, kRepeatedFrame, 0, 0, solved.q));
  input.frame_id = 7;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) input.coils[finger].valid = false;
  EXPECT_THAT(tracker.poll(input), FieldsAre(2, kNoValidFinger, 7, 0, solved.q));
  // A frame without a valid finger does count as seen, so frame 7 is not tried again.
  EXPECT_EQ(tracker.step(input), kRepeatedFrame);
}

TEST_P(Tracker, ASampleThatIsNotFiniteIsNotValid) {
  IkTracker twin(default_hand_calibration_toml(GetParam()), GetParam(), clock);
  IkTrackerInput broken = input_for(vx_sim::curled(0.5));
  IkTrackerInput missing = broken;
  // The thumb is spoiled in its position and the ring in its orientation, as one bad component in
  // either must invalidate the whole sample.
  broken.coils[vx::kThumb].position[1] = NAN;
  broken.coils[vx::kRing].orientation[2] = INFINITY;
  broken.coils[vx::kWrist].position[0] = -INFINITY;
  missing.coils[vx::kThumb].valid = missing.coils[vx::kRing].valid = false;

  const vx_test::CapturedStderr printed;
  // Exact equality with a twin whose samples are merely flagged invalid shows that nothing of the
  // bad numbers gets into the solution.
  EXPECT_EQ(tracker.poll(broken).q, twin.poll(missing).q);
  EXPECT_EQ(printed.text(), "");
  EXPECT_FALSE(tracker.get_forearm_pose(broken));
}

TEST_P(Tracker, AbsurdSamplesPrintNothingAndAreSoonForgotten) {
  // Zero gives an orientation without a direction, and the upper end reaches the largest float.
  // The values stay finite, since the factor lies within -1 and 1, so a mere check for NaN and
  // infinity does not catch them.
  constexpr std::array kScales = {0.0F, 1e-30F, 0.1F, 0.1F, 0.1F, 10.0F, 1e4F, 1e8F, 1e15F, FLT_MAX};
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(-1, 1);
  tracker.set_pinch_enabled(true);
  const vx_test::CapturedStderr printed;
  for (int frame = 0; frame < 300; ++frame) {
    IkTrackerInput input = input_for(vx_sim::relaxed());
    for (CoilSample& sample : input.coils) {
      // About half the samples stay intact, so absurd and plausible fingers meet in the same
      // solve.
      if (random() % 2 == 0) continue;
      const float scale = kScales[random() % kScales.size()];
      for (float& value : sample.position) value = scale * unit(random);
      for (float& value : sample.orientation) value = scale * unit(random);
    }
    // The status is left unchecked, because a frame may rightly be refused for having no usable
    // finger.
    tracker.step(input);
  }
  EXPECT_EQ(printed.text(), "");
  tracker.set_pinch_enabled(false);
  // hold also asserts kOk on each frame, so the tracker must both accept good input again and be
  // back within 3 mm after 480 ms.
  hold(vx_sim::relaxed());
  for (int finger = 0; finger < vx::kFingerCount; ++finger) EXPECT_LT(errors_mm(finger)[3], 3.0);
}

// Like a finger coil, the wrist module passes through the base transform in the transmitter's frame, and only then is a
// left hand mirrored into the model.
TEST_P(Tracker, TheForearmIsCarriedByTheBaseAndIsReadOncePerFrame) {
  IkTrackerInput input = input_for(vx_sim::relaxed());
  // The orientation is deliberately not of unit length; it must come out normalised, as the four
  // halves expected below.
  input.coils[vx::kWrist] = {{0.125F, 0.25F, 0.5F}, {1, 1, 1, 1}, true};
  tracker.step(input);
  input.coils[vx::kWrist].valid = false;
  // The wrist sample is now invalid but the frame number is unchanged, so the pose must come from
  // what was read during step.
  const vx::Pose forearm = tracker.get_forearm_pose(input).value();
  ++input.frame_id;
  // With a new number the sample is read afresh, and an invalid one yields no pose.
  EXPECT_FALSE(tracker.get_forearm_pose(input));

  const vx::RigidTransform base = parse_hand_calibration(default_hand_calibration_toml(GetParam())).base_calibration;
  vx::Pose expected{base * Vector3d(0.125, 0.25, 0.5),
                    Eigen::Quaterniond(base.rotation) * Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5)};
  // The order matters: mirroring before the base transform would give a different pose for the
  // left hand.
  if (GetParam() == Hand::kLeft) expected = mirror_left_hand(expected);
  EXPECT_TRUE(near(forearm.position, expected.position, 1e-6));
  EXPECT_LT(vx::quat_angle_deg(forearm.orientation, expected.orientation), 1e-4);
  std::array<LinkPose, kLinkCount + 1> links;
  ASSERT_EQ(tracker.to_palm_frame({&forearm, 1}, links), kOk);
  EXPECT_TRUE(near(position_of(links[0]), forearm.position, 1e-6));
  EXPECT_LT(vx::quat_angle_deg(vx::quat_from_wxyz(links[0].orientation), forearm.orientation), 1e-4);
  EXPECT_EQ(tracker.to_palm_frame({}, links), kBadArgument);
  // The output has room for this many poses, so it is their number, one above kLinkCount, that is
  // refused.
  EXPECT_EQ(tracker.to_palm_frame(std::vector<vx::Pose>(kLinkCount + 1), links), kBadArgument);
}

TEST_P(Tracker, ReportsPinchStopsOnlyWhenAskedTo) {
  const auto printed_with = [&](const char* setting) {
    // Set before the tracker is built and kept until the lambda returns, so it holds for
    // construction and for each step alike.
    const vx_test::ScopedEnv diagnostics("VX_IK_PINCH_DIAG", setting);
    IkTracker watched(default_hand_calibration_toml(GetParam()), GetParam(), clock);
    watched.set_pinch_enabled(true);
    const vx_sim::Posture posture = vx_sim::pinch(hand, vx::kMiddle);
    // Capturing starts after construction, so just the text of the 60 steps is returned.
    const vx_test::CapturedStderr printed;
    for (int frame = 0; frame < 60; ++frame) watched.step(input_for(posture));
    return printed.text();
  };
  EXPECT_THAT(printed_with("1"),
              testing::ContainsRegex(
                  "PinchStop. thumb-middle d0=[0-9][^\n]* d_final=[0-9][^\n]* coil_mm=0[^\n]* stop=[a-z_]+\n"));
  // Any text other than "1" may look like consent, but "yes" leaves the report off.
  EXPECT_EQ(printed_with("yes"), "");
}

TEST(TrackerCreation, NeedsASoundCalibrationOfItsHand) {
  const std::string_view left = default_hand_calibration_toml(Hand::kLeft);
  EXPECT_FALSE(ik_tracker_create(left, Hand::kRight));
  // A calibration that names no hand is accepted for the one asked for; only a contradicting name,
  // as above, is refused.
  EXPECT_TRUE(ik_tracker_create(vx_test::replaced(left, "hand = \"left\"", ""), Hand::kRight));
  EXPECT_FALSE(ik_tracker_create("", Hand::kLeft));
  // Besides nan and inf, the list has numbers such as 1e300 that are finite as double but far
  // beyond the range of float.
  const std::pair<std::string_view, std::string_view> faults[] = {
      {"23.611", "12.9"},  {"23.611", "nan"},     {"39.663", "inf"},   {"9.583", "nan"},
      {"-0.00158", "inf"}, {"-12.632", "-2e120"}, {"0.03102", "1e300"}};
  for (const auto& [from, to] : faults) {
    EXPECT_FALSE(ik_tracker_create(vx_test::replaced(left, from, to), Hand::kLeft)) << from << " as " << to;
  }
}

TEST(TrackerCreation, StartsFromASavedProfile) {
  const vx_test::TempDir directory;
  const auto path = directory / "hand.bin";
  const std::string longer = vx_test::replaced(default_hand_calibration_toml(Hand::kRight), "39.622", "50");
  // The file does not exist yet, so there is no tracker to return.
  EXPECT_FALSE(ik_tracker_create_from_profile(path, Hand::kRight));
  // Neither an empty calibration nor an empty path may be reported as saved.
  EXPECT_EQ(save_hand_profile(path, ""), kNotWritten);
  EXPECT_EQ(save_hand_profile("", longer), kNotWritten);
  ASSERT_EQ(save_hand_profile(path, longer), kOk);

  // The links can be read before the first step, and they already reflect the calibration in the
  // profile.
  const LinkPoses links = ik_tracker_create_from_profile(path, Hand::kRight)->get_finger_frames();
  // The length changed to 50 mm in the text shows up as 0.05 m between the index's first two
  // links.
  EXPECT_NEAR(links[6].position[2] - links[5].position[2], 0.05, 1e-7);
  // Overwrites the profile with the bare calibration text. The content is sound, but it lacks the
  // form save_hand_profile gives it, so it must not load.
  vx_test::write_text(path, longer);
  EXPECT_FALSE(ik_tracker_create_from_profile(path, Hand::kRight));
}

}  // namespace
}  // namespace vx_ik
