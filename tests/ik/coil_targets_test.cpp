/*
 * Runs the coil chain forwards by hand from a known pose in the model, then checks that to_target
 * recovers that pose for both hands, for the thumb and for another finger.
 */
#include "ik/coil_targets.h"

#include "geometry/rotation.h"
#include "support/numeric.h"

namespace vx_ik {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using vx::RigidTransform;
using vx_test::near;

RigidTransform transform(const Vector3d& rpy_deg, const Vector3d& xyz) {
  return {vx::euler_deg_to_rotation(rpy_deg), xyz};
}

TEST(CoilChain, UndoesWhatTheGloveDoesToAModelsCoilFrame) {
  const RigidTransform in_model = transform({70, -20, 130}, {0.03, -0.04, 0.11});
  const RigidTransform reflection{Vector3d(-1, 1, 1).asDiagonal(), Vector3d::Zero()};
  CoilChain chain{.tx_bias = {0.001, 0.002, -0.003},
                  .base = transform({8, 5, -7}, {0.004, 0.03, 0.07}),
                  .coil_offset = transform({25, -9, -12}, {0.002, -0.001, 0.004})};

  for (const vx::Hand hand : {vx::Hand::kLeft, vx::Hand::kRight}) {
    for (const int finger : {vx::kThumb, vx::kRing}) {
      // The thumb's coil frame has a further turn of -90 degrees about z, which to_target has to
      // take out again.
      RigidTransform coil =
          in_model * transform({0, 0, finger == vx::kThumb ? -90.0 : 0.0}, {0, 0, 0}) * chain.coil_offset;
      // Reflecting on both sides keeps the determinant at +1, so the mirrored coil is still a
      // rotation that a quaternion can hold.
      if (hand == vx::Hand::kLeft) coil = reflection * coil * reflection;
      coil = chain.base.inverse() * coil;

      chain.hand = hand;
      chain.finger = finger;
      // Tripled coefficients stand for the same rotation, so this passes only if to_target
      // normalises its input.
      const Eigen::Quaterniond not_unit(3 * Eigen::Quaterniond(coil.rotation).coeffs());
      const vx::Pose target = chain.to_target({coil.translation - chain.tx_bias, not_unit});
      EXPECT_TRUE(near(target.position, in_model.translation, 1e-14));
      EXPECT_TRUE(near(target.orientation.toRotationMatrix(), in_model.rotation, 1e-14));
    }
  }
}

TEST(CoilChain, AZeroQuaternionIsTheIdentity) {
  const CoilChain chain{.base = transform({8, 5, -7}, {0, 0, 0}), .coil_offset = {}};
  const vx::Pose target = chain.to_target({Vector3d::Zero(), Eigen::Quaterniond(0, 0, 0, 0)});
  EXPECT_TRUE(near(target.orientation.toRotationMatrix(), chain.base.rotation, 1e-14));
}

}  // namespace
}  // namespace vx_ik
