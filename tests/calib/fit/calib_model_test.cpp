/*
 * Checks how scales and ratios turn into bone lengths, and how those lengths place the coils in
 * the kinematic model. The first tests work on the geometry alone; the later ones build a model
 * and read coil positions from it. A model can be built anew or changed in place, and both ways
 * must end in the same positions.
 */
#include "calib/fit/calib_model.h"

#include <gmock/gmock.h>

#include <functional>

#include "calib/fit/model_frames.h"
#include "support/numeric.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using testing::ThrowsMessage;
using vx_test::near;
using vx_test::seed_geometry;

TEST(BoneLengths, ScaleSetsTheLengthAndRatiosShareItOut) {
  CalibGeometry geometry = seed_geometry();
  geometry.seed.bone_lengths[vx::kThumb] = {45, 40, 30};
  geometry.seed.bone_lengths[vx::kRing] = {50, 30, 20};
  geometry.set_shape(vx::kThumb, {1.2, {2.0, 0}});
  geometry.set_shape(vx::kRing, {0.9, {2.0, 1.5}});

  // The thumb gets 1.2 * 115 = 138 mm: 1.2 * 40 = 48 for the middle bone, and the other 90 split 2
  // to 1. The ring finger gets 0.9 * 100 = 90 mm, split 2 : 1.5 : 1 in units of 20 mm.
  const FingerVectors bones = compute_bone_lengths(geometry);
  EXPECT_TRUE(near(bones[vx::kThumb], Vector3d(60, 48, 30), 1e-12));
  EXPECT_TRUE(near(bones[vx::kRing], Vector3d(40, 30, 20), 1e-12));
}

TEST(BoneLengths, AContextSurvivesTheRoundTripThroughItsGeometry) {
  CalibGeometry fitted = seed_geometry();
  fitted.s_f = {0.8, 0.9, 1.0, 1.1, 1.2};
  fitted.ratios = kRatioUpper;
  CoilRotContext context = CoilRotContext::from_seed(fitted.seed);
  context.bone_lengths = compute_bone_lengths(fitted);
  context.coil_offset_pos_m[vx::kRing] = {0.001, 0.002, 0.003};

  const CalibGeometry geometry = normalise_seed_bones(context);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    EXPECT_TRUE(near(compute_bone_lengths(geometry)[finger], context.bone_lengths[finger], 1e-12));
  }
  EXPECT_EQ(geometry.seed.coil_offset_pos_m, context.coil_offset_pos_m);
}

TEST(BoneLengths, AFingerWithoutALastBoneStartsFromStandInRatios) {
  // The scale is 50 / 100 = 0.5 in both cases. The ratios are relative to the last bone, so a
  // length of zero there cannot yield any.
  const Vector3d reference(40, 30, 30);
  EXPECT_EQ(finger_scale_ratios({30, 20, 0}, reference, vx::kThumb), (FingerShape{0.5, {1.4, 0}}));
  EXPECT_EQ(finger_scale_ratios({30, 20, 0}, reference, vx::kLittle), (FingerShape{0.5, {2.2, 1.3}}));
}

TEST(CalibModel, RefusesAGeometryWithoutBonesAndStaysAsItWas) {
  const struct {
    std::function<void(CalibGeometry&)> spoil;
    const char* message;
  } cases[] = {
      {[](CalibGeometry& g) { g.seed.bone_lengths[vx::kLittle].setZero(); }, "seed bone total must be positive"},
      {[](CalibGeometry& g) { g.ratios[vx::kRing].r_mp = 1e-12; }, "r_pp and r_mp must be positive"},
      {[](CalibGeometry& g) { g.ratios.fill({}); }, "thumb r_pp must be positive"},
  };
  CalibModel model = build_calib_model("", seed_geometry());
  const Vector3d before = vx_test::frame_at(model, JointVector::Zero())[vx::kIndex].position;
  for (const auto& [spoil, message] : cases) {
    CalibGeometry geometry = seed_geometry();
    // This change is valid and its finger comes before the ring and little ones, so a geometry
    // applied finger by finger up to the error would have moved the index coil.
    geometry.s_f[vx::kIndex] = 2;
    spoil(geometry);
    EXPECT_THAT([&] { apply_calib_geometry(model, geometry); }, ThrowsMessage<std::runtime_error>(message));
    EXPECT_EQ(vx_test::frame_at(model, JointVector::Zero())[vx::kIndex].position, before);
  }
}

TEST(CalibModel, CoilFramesCarryTheMountTheOffsetAndTheDelta) {
  CalibGeometry geometry = seed_geometry();
  geometry.seed.bone_lengths[vx::kIndex] = {44, 26, 20};
  geometry.s_f[vx::kIndex] = 1.1;
  geometry.seed.coil_offset_pos_m[vx::kIndex] = {0.001, 0.002, 0};
  geometry.coil_delta[vx::kIndex] = {0, 0, 0.003};
  // In y, a 10 mm mount adds to the 2 mm offset. In z, the straight finger is 1.1 * 90 = 99 mm
  // long, less 13 mm of mount, plus the 3 mm delta.
  const Vector3d from_knuckle(0.001, 0.010 + 0.002, 0.099 - 0.013 + 0.003);
  const auto index_coil = [&] {
    return vx_test::frame_at(build_calib_model("", geometry), JointVector::Zero())[vx::kIndex].position;
  };

  EXPECT_TRUE(near(index_coil(), (*geometry.seed.palm_mcp_m)[vx::kIndex] + from_knuckle, 1e-12));
  // Without knuckles in the seed, a default knuckle position takes over.
  geometry.seed.palm_mcp_m.reset();
  EXPECT_TRUE(near(index_coil(), Vector3d(0.02175, -0.002, 0.099) + from_knuckle, 1e-12));
}

TEST(CalibModel, AFingerThatIsChangedAgainAndAgainEndsLikeAFreshOne) {
  CalibGeometry geometry = seed_geometry();
  CalibModel model = build_calib_model("", geometry);
  // The scales 0 and -1 would ruin an update that multiplied the previous lengths instead of
  // starting from the seed's. The ring finger's knuckle moves as well, so applying the middle
  // finger must also refresh that one.
  for (const double scale : {0.0, -1.0, 1.3, 0.85}) {
    geometry.s_f[vx::kMiddle] = scale;
    geometry.coil_delta[vx::kMiddle].z() += 0.001;
    (*geometry.seed.palm_mcp_m)[vx::kRing].z() += 0.001;
    apply_finger_geometry(model, geometry, vx::kMiddle);
  }

  const CoilFrame changed = vx_test::frame_at(model, fist_reference_q());
  const CoilFrame fresh = vx_test::frame_at(build_calib_model("", geometry), fist_reference_q());
  for (int finger = 0; finger < vx::kFingerCount; ++finger) EXPECT_EQ(changed[finger].position, fresh[finger].position);
}

}  // namespace
}  // namespace vx_calib
