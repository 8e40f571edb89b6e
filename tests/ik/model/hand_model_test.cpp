/*
 * Checks where numbers from a URDF text and from a calibration meet: measured bones and knuckles
 * replace joint origins, pads and coils become frames on the last bone, and a text that is not
 * this hand is refused with an exact message. Expected values are worked out by hand in metres, so
 * a change to the embedded URDF or the default calibration means working them out again. The
 * provider tests compare addresses to tell a shared tree from a fresh parse, and check that
 * calibrating a tree leaves the shared one as it was.
 */
#include "ik/model/hand_model.h"

#include <fmt/core.h>

#include "support/files.h"
#include "support/hand_model.h"
#include "support/numeric.h"
#include "support/process.h"

namespace vx_ik {
namespace {

using Eigen::Vector3d;
using vx_test::default_calibration;
using vx_test::error_of;
using vx_test::near;
using vx_test::replaced;

// The reference points into the tree, so the tree must outlive it.
const vx::RigidTransform& placement(const KinematicTree& tree, std::string_view frame) {
  return tree.frame(find_frame(tree, frame)).placement;
}

Vector3d origin(const KinematicTree& tree, std::string_view joint) {
  return tree.joint(joint_q_index(tree, joint)).placement.translation;
}

// The part hangs on the palm, just before the closing tag. A revolute one adds a coordinate, 26 +
// 1 = 27; a fixed one adds frames but no coordinate, which lets the later checks be reached.
std::string urdf_with_part(std::string_view link, std::string_view type) {
  return replaced(embedded_hand_urdf(), "</robot>",
                  fmt::format(R"(<link name="{}"/><joint name="extra" type="{}">
      <parent link="palm_link"/><child link="{}"/><limit effort="1" velocity="1"/></joint></robot>)",
                              link, type, link));
}

TEST(HandModel, TakesItsMeasuresFromTheCalibrationInAnyLocale) {
  // Must exist before the model is built: under a decimal comma, a number parser that obeys the
  // locale stops at the point and reads 0.046 as 0.
  const vx_test::DecimalCommaLocale locale;
  HandCalibration calibration = default_calibration(vx::Hand::kLeft);
  // Without a measured knuckle the ring finger keeps its origin from the URDF, which the last
  // expectation checks.
  calibration.fingers[vx::kRing].palm_mcp.reset();
  const HandModel model(embedded_hand_urdf(), calibration);
  const KinematicTree& tree = model.tree();

  // On the index the tip lies 22.012 mm along the last bone, the pad 22.012 - 17.012 = 5 mm short
  // of it and the coil 13 mm short.
  const std::pair<std::string_view, Vector3d> frames[] = {
      {"index_pad_joint", {0, -0.007, 0.017012}}, {"index_pad_link", {0, -0.007, 0.017012}},
      {"index_coil_frame", {0, 0.010, 0.009012}}, {"index_tip_joint", {0, 0, 0.022012}},
      {"thumb_pad_link", {-0.007, 0, 0.02551}},   {"thumb_coil_frame", {0.010, 0, 0.01451}}};
  for (const auto& [name, expected] : frames) {
    EXPECT_TRUE(near(placement(tree, name).translation, expected, 1e-12)) << name;
  }
  for (const std::string_view pad : {"thumb_pad_link", "index_pad_link"}) {
    EXPECT_TRUE(near(placement(tree, pad).rotation, placement(get_urdf_model(""), pad).rotation, 1e-12)) << pad;
  }
  // No update() comes first, so the constructor must already have posed the finger straight:
  // 77.425 + 39.622 + 26.415 + 22.012 = 165.474 mm along z.
  EXPECT_TRUE(
      near(model.tip_position(vx::kIndex), Vector3d(35.873, 2, 77.425 + 39.622 + 26.415 + 22.012) / 1e3, 1e-12));
  EXPECT_TRUE(near(origin(tree, "ring_abduction_joint"), Vector3d(-0.02225, 0.001, 0.09), 1e-12));
}

TEST(HandModel, ABoneKeepsItsDirectionOrWithoutOneLiesAlongZ) {
  // (0.03, 0, 0.04) is 0.05 long, so its direction is (0.6, 0, 0.8) and the calibration changes
  // just the length, to 26.415 mm. A zero offset has no direction to keep.
  const std::string urdf = replaced(replaced(embedded_hand_urdf(), "0 0 0.046", "0 0 0"), "0 0 0.027", "0.03 0 0.04");
  const HandModel model(urdf, default_calibration());
  EXPECT_TRUE(near(origin(model.tree(), "index_middle_joint"), Vector3d(0, 0, 0.039622), 1e-12));
  EXPECT_TRUE(near(origin(model.tree(), "index_distal_joint"), Vector3d(0.6, 0, 0.8) * 0.026415, 1e-12));
}

TEST(HandModel, PadsAndCoilsMustSitOnTheLastBone) {
  HandCalibration calibration = default_calibration();
  const auto error = [&] { return error_of([&] { HandModel(embedded_hand_urdf(), calibration); }); };
  FingerCalibration& thumb = calibration.fingers[vx::kThumb];
  // Half a nanometre too far is let through as rounding; the next step makes it 1.5 nm, which is
  // refused.
  thumb.coil_geometry.along_bone_m = thumb.bone_lengths[2] + 0.5e-9;
  EXPECT_EQ(error(), "no error");
  thumb.coil_geometry.along_bone_m += 1e-9;
  EXPECT_EQ(error(), "thumb: coil along_bone_mm > dip_to_tip_mm; 线圈不能超出远端骨长 tip");
  // The thumb's coil is still too far out, yet the little finger's pad is reported: the expected
  // text depends on the order of the checks.
  calibration.fingers[vx::kLittle].pad_geometry.along_bone_m = 0.03;
  EXPECT_EQ(error(), "little: pad along_bone_mm > dip_to_tip_mm; 指腹不能超出远端骨长 tip");
}

TEST(HandModel, RefusesAUrdfThatIsNotTheHand) {
  const std::string_view urdf = embedded_hand_urdf();
  const std::pair<std::string, std::string_view> cases[] = {
      {urdf_with_part("sixth", "revolute"), "HandModel: expected nq==VX_IK_NQ, got 27"},
      {urdf_with_part("index_tip_surface_link", "fixed"),
       "HandModel: obsolete frame index_tip_surface_link (tip_surface removed; use tip_link only)"},
      {replaced(urdf, "ring_tip_joint", "other"), "URDF missing frame: ring_tip_joint"},
      {replaced(urdf, "ring_middle_joint", "other"), "URDF missing joint: ring_middle_joint"},
      {replaced(urdf, "ring_abduction_joint", "other"), "URDF missing joint: ring_abduction_joint"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(error_of([&text = text] { HandModel(text, default_calibration()); }), message);
  }
  EXPECT_EQ(error_of([] { vx_test::default_model().update(Eigen::VectorXd::Zero(25)); }),
            "HandModel::update: q size mismatch");
}

TEST(UrdfProvider, ParsesEachPathOnceAndRetriesAfterAFailure) {
  EXPECT_EQ(&get_urdf_model(""), &get_urdf_model("embedded://velmora.urdf"));

  const vx_test::TempDir directory;
  const std::string path = directory / "hand.urdf";
  // This failure must not be remembered, or the same path could not be loaded once the file
  // exists.
  EXPECT_THROW(get_urdf_model(path), std::runtime_error);
  vx_test::write_text(path, urdf_with_part("sixth", "revolute"));
  const KinematicTree& first = get_urdf_model(path);
  EXPECT_EQ(first.nq(), 27);
  // With the file gone a new parse would throw, so the equal address shows that the tree came from
  // the cache.
  std::filesystem::remove(path);
  EXPECT_EQ(&get_urdf_model(path), &first);
}

TEST(UrdfProvider, CoilPointsOfACalibratedModelAreThoseOfTheTrackersModel) {
  const HandCalibration calibration = default_calibration();
  const Vector3d shift(0.001, -0.002, 0.003);
  vx::PerFinger<Vector3d> bones_mm;
  vx::PerFinger<Vector3d> knuckles;
  vx::PerFinger<CoilPlacement> coils;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const FingerCalibration& measures = calibration.fingers[finger];
    // The tree builder takes bones in millimetres but knuckles in metres, and the coil placement
    // takes its bone length in metres.
    bones_mm[finger] = measures.bone_lengths * 1000;
    knuckles[finger] = *measures.palm_mcp;
    coils[finger] = {measures.coil_geometry, measures.bone_lengths[2], shift};
  }
  const KinematicTree tree = build_calibrated_model("", bones_mm, knuckles);
  std::mt19937 random(2);
  const Eigen::VectorXd q = vx_test::random_q(tree, random);
  Kinematics kinematics(tree);
  const auto points = compose_finger_poses(distal_link_positions(tree, kinematics, q), coils);

  HandModel model = vx_test::default_model();
  model.update(q);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    EXPECT_TRUE(near(points[finger], model.frame_pose(model.coil_frame(finger)) * shift, 1e-12));
  }
  // Coil frames come from HandModel and not from build_calibrated_model, which also leaves the pad
  // at 12.5 mm along the bone.
  EXPECT_FALSE(tree.frame_id("index_coil_frame"));
  EXPECT_EQ(placement(tree, "index_pad_link").translation, Vector3d(0, -0.005, 0.0125));
  EXPECT_EQ(origin(get_urdf_model(""), "index_middle_joint"), Vector3d(0, 0, 0.046));
  EXPECT_EQ(origin(build_calibrated_model("", bones_mm, std::nullopt), "index_abduction_joint"),
            Vector3d(0.02175, -0.002, 0.099));
}

}  // namespace
}  // namespace vx_ik
