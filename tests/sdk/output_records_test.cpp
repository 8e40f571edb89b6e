/*
 * Checks how solved poses and measured coils become the records handed to the host: the axes of
 * either hand, the joints as seen from the forearm, and a coil record compared down to its bytes.
 */
#include "sdk/output_records.h"

#include <gmock/gmock.h>

#include <bit>

#include "base/bytes.h"
#include "geometry/rotation.h"

namespace vx {
namespace {

using Eigen::Vector3d;
using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;

TEST(OutputAxes, TurnARightHandAndMirrorALeftOne) {
  const vx_ik::LinkPose link{{1, 2, 3}, {0.8F, 0.2F, 0.4F, -0.4F}};
  // A quarter turn about x takes (x, y, z) to (x, −z, y), so (1, 2, 3) becomes (1, −3, 2). The
  // left hand is that result mirrored in y, which negates the quaternion's x and z but not its y.
  const Pose right = to_output_axes(link, Hand::kRight);
  EXPECT_EQ(right.position, Vector3d(1, -3, 2));
  EXPECT_THAT(to_wxyz(right.orientation), Pointwise(testing::DoubleNear(1e-6), {0.8, 0.2, 0.4, 0.4}));
  const Pose left = to_output_axes(link, Hand::kLeft);
  EXPECT_EQ(left.position, Vector3d(1, 3, 2));
  EXPECT_THAT(to_wxyz(left.orientation), Pointwise(testing::DoubleNear(1e-6), {0.8, -0.2, 0.4, -0.4}));
}

TEST(ForearmFrame, HasTheForearmAsItsRoot) {
  vx_sdk_hand_frame hand = initial_hand_frame();
  store_pose({{1, 3, 3}, Eigen::Quaterniond(0, 1, 0, 0)}, hand.position[20], hand.orientation[20]);
  const float root_half = std::sqrt(0.5F);
  const auto frame = make_forearm_frame(hand, {{1, 2, 3}, Eigen::Quaterniond(root_half, 0, 0, root_half)}, true);

  EXPECT_THAT(frame.orientation[0], ElementsAre(1, 0, 0, 0));
  // Joint 20 moves up one place because the forearm is joint 0. Its offset from the forearm is (0,
  // 1, 0), which becomes (1, 0, 0) once the forearm's quarter turn about z is undone.
  EXPECT_THAT(frame.position[21], Pointwise(FloatNear(1e-6F), {1.0F, 0.0F, 0.0F}));
  EXPECT_THAT(frame.orientation[21], Pointwise(FloatNear(1e-6F), {0.0F, root_half, -root_half, 0.0F}));
}

TEST(CoilFrame, IsWrittenWholeButForItsPadding) {
  MagBridgeFrame frame;
  frame.device_seq = 7;
  frame.time_ns = 0x1122334455667788;
  frame.coils[kWrist] = {.pos_mm = {1, 2, 3}, .quat = Eigen::Quaterniond(0.1, 0.2, 0.3, 0.4), .valid = true};
  frame.imus[kWrist] = {.valid = false, .acc_g = {1, 1, 1}};
  frame.tx_imu = {.valid = true, .acc_g = {0, 0, 1}, .gyro_dps = {180, 0, 0}};
  vx_sdk_coil_frame out;
  // Bytes that write_coil_frame leaves alone keep 0xEE.
  std::memset(&out, 0xEE, sizeof(out));
  write_coil_frame(frame, Hand::kLeft, out);

  using namespace std::string_view_literals;
  const auto bytes = std::bit_cast<std::array<uint8_t, sizeof(out)>>(out);
  EXPECT_EQ(text_of(bytes).substr(0, 32),
            "\0\0\0\0\xEE\xEE\xEE\xEEMINF\3\1\0\0\7\0\0\0\x88\x77\x66\x55\x44\x33\x22\x11yzxw"sv);
  // Records of 56 bytes begin at byte 32: 13 floats and one more word. The IMU is not valid, so
  // its 1 g values come out as zeros.
  EXPECT_THAT((load_le<std::array<float, 13>>(bytes, 32 + 56 * kWrist)),
              ElementsAre(1, 2, 3, 0.1F, 0.2F, 0.3F, 0.4F, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(load_le<uint32_t>(bytes, 32 + 56 * kWrist + 52), 1U);
  EXPECT_THAT((load_le<std::array<float, 6>>(bytes, 368)), ElementsAre(0, 0, 9.81F, 3.1415927F, 0, 0));
}

}  // namespace
}  // namespace vx
