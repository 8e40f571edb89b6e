/*
 * Checks the preparation of recorded coil frames for a solver, and the fist pose used as a
 * reference. The expected poses are built by hand from a context whose turns and offsets all
 * differ, so that a step left out or done in another order changes the result.
 */
#include "calib/data/frame_preparation.h"

#include <gtest/gtest.h>

#include "geometry/rotation.h"
#include "ik/model/urdf_provider.h"
#include "support/numeric.h"

namespace vx_calib {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using vx::euler_deg_to_rotation;
using vx_test::near;

TEST(PrepareFrames, BiasesThenTransformsThenMirrorsThenTakesOffTheCoilsTurn) {
  CoilRotContext context;
  context.base_rotation = euler_deg_to_rotation({0, 0, 90});
  context.base_position = {10, 20, 30};
  context.coil_offset_rpy_deg.fill({25, -9, 12});
  context.coil_offset_pos_m.fill({7, 7, 7});  // The model carries these two; they must not move the target.
  context.coil_tx_bias_m.fill({7, 7, 7});
  FingerVectors bias;
  bias.fill({0.5, 0, 0});
  const Matrix3d measured = euler_deg_to_rotation({40, 10, -20});
  CoilFrame frame;
  frame.fill({{1, 2, 3}, Eigen::Quaterniond(measured)});

  for (const double x_sign : {1.0, -1.0}) {
    context.seed.hand = x_sign > 0 ? "right" : "left";
    const CoilFrame prepared = prepare_frames({frame}, context, bias).at(0);
    // The left hand is mirrored in x. Applying the mirror on both sides of a rotation keeps it a
    // proper rotation with determinant 1.
    const Matrix3d mirror = Vector3d(x_sign, 1, 1).asDiagonal();
    const Matrix3d turned =
        mirror * context.base_rotation * measured * mirror * euler_deg_to_rotation({25, -9, 12}).transpose();
    // The bias makes (1, 2, 3) into (1.5, 2, 3), the turn of 90 degrees about z gives (-2, 1.5,
    // 3), and the base position gives (8, 21.5, 33). Adding the bias after the turn would give
    // (8.5, 21, 33).
    EXPECT_TRUE(near(prepared[vx::kRing].position, Vector3d(8 * x_sign, 21.5, 33), 1e-12));
    EXPECT_TRUE(near(prepared[vx::kRing].orientation.matrix(), turned, 1e-12));
    // The thumb gets a further turn of 90 degrees about its own z axis, applied last.
    EXPECT_TRUE(near(prepared[vx::kThumb].orientation.matrix(), turned * euler_deg_to_rotation({0, 0, 90}), 1e-12));
  }
}

TEST(FistReference, FollowsTheModelsJointOrderAndLimits) {
  const vx_ik::KinematicTree& tree = vx_ik::get_urdf_model("");
  const Eigen::VectorXd q = fist_reference_q();
  // Looking up the index by joint name ties each angle to its joint, whatever order the model
  // lists them in.
  EXPECT_NEAR(q[joint_q_index(tree, "little_abduction_joint")], 0.276, 1e-3);
  EXPECT_NEAR(q[joint_q_index(tree, "ring_proximal_joint")], 1.524, 1e-3);
  EXPECT_NEAR(q[joint_q_index(tree, "thumb_distal_joint")], 0.216, 1e-3);
  const vx_ik::JointBounds bounds = joint_bounds(tree);
  EXPECT_TRUE((q.array() >= bounds.lower.array() && q.array() <= bounds.upper.array()).all());
}

}  // namespace
}  // namespace vx_calib
