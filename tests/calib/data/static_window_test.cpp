/*
 * Checks the search for the stillest stretch of a session and the averaging of coil poses into
 * anchors. The sessions are built in memory from one value per frame, so variances and means can
 * be worked out by hand. Windows are compared by their frame indices, errors by their text.
 */
#include "calib/data/static_window.h"

#include <gtest/gtest.h>

#include "geometry/rotation.h"
#include "support/errors.h"

namespace vx_calib {
namespace {

using vx_test::error_of;
using vx_test::kNoError;

/// One frame a second, with every coordinate of every coil at the frame's value.
CalibSession session_of(const std::vector<double>& values) {
  CalibSession session;
  for (const double value : values) {
    session.monotonic_ns.push_back(session.n_frames() * int64_t{1'000'000'000});
    session.coils.emplace_back().fill({.position = Eigen::Vector3d::Constant(value)});
  }
  return session;
}

TEST(StaticWindow, FindsTheStillestStretch) {
  struct Case {
    const char* what;
    std::vector<double> values;
    double duration_s;
    int begin;
    int end;
    double mean;
  };
  // `end` is inclusive: frames 2 to 4 hold 1, 2, 3 and span 2 s. With 1.5 s the window still needs
  // frame 4, as frame 3 is 1 s on. In the last case 0, 1 has variance 1/4 and 0, 1, 0 has 2/9, so
  // the longer window wins.
  const Case cases[] = {
      {"between movements", {9, 5, 1, 2, 3, 8}, 2.0, 2, 4, 2.0},
      {"up to the first frame beyond the duration", {9, 5, 1, 2, 3, 8}, 1.5, 2, 4, 2.0},
      {"the earliest and shortest of equals", {9, 4, 4, 4, 4, 4}, 2.0, 1, 3, 4.0},
      {"longer, where that is stiller", {0, 1, 0, 1, 0, 9}, 1.0, 0, 2, 1.0 / 3},
  };
  for (const Case& c : cases) {
    const auto window = find_static_window(session_of(c.values), {c.duration_s, 1.0});
    ASSERT_EQ(error_of(window), kNoError) << c.what;
    EXPECT_EQ(std::pair(window->begin, window->end), std::pair(c.begin, c.end)) << c.what;
    EXPECT_DOUBLE_EQ(window->mean_pos[vx::kRing].y(), c.mean) << c.what;
  }
}

TEST(StaticWindow, SaysWhyThereIsNone) {
  // The population variance of 0 and 1 is 0.25, so a threshold equal to the variance is accepted.
  const CalibSession session = session_of({0, 1});
  EXPECT_EQ(error_of(find_static_window(session, {1.0, 0.25})), kNoError);
  EXPECT_EQ(error_of(find_static_window(session, {1.0, 0.2499})), "static window: variance above threshold");
  EXPECT_EQ(error_of(find_static_window(session, {1.001, 1.0})), "static window: no window of required duration");
  EXPECT_EQ(error_of(find_static_window(session, {0.0, 1.0})), "static window: non-positive window/threshold");
  EXPECT_EQ(error_of(find_static_window({}, {})), "static window: bad args");
}

TEST(StaticAnchor, AveragesOrientationsAroundAHalfTurn) {
  CalibSession session = session_of({0, 0, 0, 0});
  for (int frame = 0; frame < 4; ++frame) {
    // As a rotation vector, 180.5 degrees about y is 179.5 about -y, so averaging such vectors
    // would cancel to no rotation instead of a half turn.
    const double angle_deg = frame % 2 == 0 ? 179.5 : 180.5;
    session.coils[frame][vx::kIndex].orientation =
        Eigen::AngleAxisd(angle_deg * vx::kRadPerDeg, Eigen::Vector3d::UnitY());
  }
  CalibIkConfig config;
  config.static_window.duration_s = 3.0;
  const Eigen::Quaterniond mean = (*static_anchor_frames(session, config))[vx::kIndex].orientation;
  EXPECT_LT(vx::quat_angle_deg(mean, {0, 0, 1, 0}), 1e-5);
}

}  // namespace
}  // namespace vx_calib
