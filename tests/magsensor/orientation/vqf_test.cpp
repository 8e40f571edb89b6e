/*
 * Runs the orientation filter on a repeatable synthetic signal and compares its attitude, bias and
 * rest flag with fixed values. The signal depends on the absolute sample index alone, so feeding
 * it in pieces gives the same input as feeding it at once, provided that the ranges join up. One
 * test compares two copies of a filter fed alike, so that a turned heading is the sole difference
 * between them.
 */
#include "magsensor/orientation/vqf.h"

#include <gtest/gtest.h>

#include "geometry/rotation.h"
#include "magsensor/orientation/channel_alignment.h"
#include "support/numeric.h"

namespace velmora_magsensor {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using vx_test::near;

constexpr double kPeriodS = 1.0 / 120;

/// A tilted IMU with a biased gyroscope, shaken for ten seconds and then left alone.
void feed(VQF& filter, int from, int to) {
  for (int k = from; k < to; ++k) {
    const double t = k * kPeriodS;
    // This constant part is the bias to be found. At rest the estimate comes within 0.0003 of it,
    // while during the shaking it is still about 0.01 off in x.
    Vector3d rate(0.010, -0.005, 0.008);
    Vector3d acceleration(1, -2, 9.5);
    // At 120 samples a second, sample 1200 ends the tenth second.
    if (k < 1200) {
      rate += Vector3d(0.5 * std::sin(t), 0.3 * std::cos(0.7 * t), 0.2 * std::sin(1.3 * t));
      acceleration += Vector3d(std::sin(2 * t), std::cos(3 * t), 0);
    }
    filter.updateGyr(rate);
    filter.updateAcc(acceleration);
  }
}

TEST(Vqf, MatchesTheCheckValuesWhileStartingMovingAndResting) {
  const struct {
    int samples;
    Quaterniond quat;
    Vector3d bias;
    bool at_rest;
  } checks[] = {
      {120, {0.9978279, -0.0260321, -0.0236545, 0.0556976}, {0.0076580, 0.0076929, 0.0000812}, false},
      {1200, {0.9696114, 0.0825078, 0.2221746, 0.0607018}, {0.0195652, 0.0043443, 0.0004788}, false},
      {2400, {0.9910481, -0.1068173, -0.0659753, 0.0453977}, {0.0102853, -0.0047540, 0.0079396}, true},
  };
  VQF filter({}, kPeriodS);
  int fed = 0;
  for (const auto& check : checks) {
    // The exchange yields the previous end as the start and stores the new end, so no sample is
    // skipped or fed twice.
    feed(filter, std::exchange(fed, check.samples), check.samples);
    EXPECT_TRUE(near(filter.quat6D().coeffs(), check.quat.coeffs(), 1e-7)) << fed;
    EXPECT_TRUE(near(filter.bias(), check.bias, 1e-7)) << fed;
    EXPECT_EQ(filter.at_rest(), check.at_rest) << fed;
  }
}

TEST(Vqf, IgnoresAZeroAccelerationAndRightsItselfFromUpsideDown) {
  VQF filter({}, kPeriodS);
  // A zero vector has no direction to level by, so the attitude must stay exactly at identity.
  filter.updateAcc(Vector3d::Zero());
  EXPECT_EQ(filter.quat6D().coeffs(), Quaterniond::Identity().coeffs());
  // Opposite vectors have a zero cross product, so the axis of the levelling turn cannot come from
  // it. Any result that maps the reading to up will do.
  filter.updateAcc({0, 0, -9.8});
  EXPECT_TRUE(near(filter.quat6D() * Vector3d(0, 0, -1), Vector3d::UnitZ(), 1e-12));
}

TEST(Vqf, ATurnedHeadingLastsAndDisturbsNothingElse) {
  VQF plain({}, kPeriodS);
  feed(plain, 0, 2400);
  // The copy takes over the whole filter state, so both go on from the same 20 seconds.
  VQF turned = plain;
  ASSERT_TRUE(turned.rotateHeading(heading_turn(10)));
  EXPECT_TRUE(near(turned.quat6D().coeffs(), (heading_turn(10) * plain.quat6D()).coeffs(), 1e-12));
  // The refused NaN must leave the filter as it was, or the comparisons below would fail.
  EXPECT_FALSE(turned.rotateHeading(heading_turn(NAN)));

  feed(plain, 2400, 3000);
  feed(turned, 2400, 3000);
  EXPECT_LT(vx::quat_angle_deg(turned.quat6D(), heading_turn(10) * plain.quat6D()), 0.1);
  EXPECT_TRUE(near(turned.bias(), plain.bias(), 1e-9));
  EXPECT_TRUE(turned.at_rest());
}

}  // namespace
}  // namespace velmora_magsensor
