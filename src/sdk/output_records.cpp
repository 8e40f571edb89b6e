/*
 * Fills the records that the host receives. Solved links pass through `to_output_axes` into a hand
 * record, and `make_forearm_frame` re-expresses such a finished record relative to the forearm.
 * Coil records take a separate path that keeps the reader's own axes. Records start zeroed, so
 * what is not measured reads as zero.
 */
#include "sdk/output_records.h"

#include <algorithm>
#include <string_view>

#include "geometry/rotation.h"

namespace vx {
namespace {

// The loops below index the model's links and the frame's channels by the SDK's counts and the
// other way round, so the two must agree.
static_assert(vx_ik::kLinkCount == VX_SDK_LINK_COUNT && kChannelCount == VX_SDK_CHANNEL_COUNT);

constexpr float kGravityMps2 = 9.81F;
constexpr uint8_t kCoilFormatVersion = 3;
constexpr std::string_view kCoilMagic = "MINF";
constexpr std::string_view kCoilAxisTag = "yzxw";

using Vector3fView = Eigen::Map<Eigen::Vector3f>;

void store_imu(const MagBridgeImu& imu, float (&acc_mps2)[3], float (&gyro_radps)[3]) {
  // Leaves the zeros that the caller's fresh record holds.
  if (!imu.valid) return;
  Vector3fView{acc_mps2} = imu.acc_g.cast<float>() * kGravityMps2;
  Vector3fView{gyro_radps} = imu.gyro_dps.cast<float>() * static_cast<float>(kRadPerDeg);
}

}  // namespace

Pose to_output_axes(const vx_ik::LinkPose& in_palm, Hand hand) {
  const auto [position, orientation] = load_pose(in_palm.position, in_palm.orientation);
  // Right: a quarter turn about x. Left: the mirror image through the plane y = z.
  const double y_from_z = hand == Hand::kLeft ? 1.0 : -1.0;
  // The point (1, 2, 3) becomes (1, -3, 2) on a right hand and (1, 3, 2) on a left one.
  const Eigen::Matrix3d axes{{1, 0, 0}, {0, 0, y_from_z}, {0, 1, 0}};
  // Done with matrices because the left hand's mirroring has no quaternion. Applied on both sides,
  // its two sign flips cancel and a proper rotation remains.
  const Eigen::Matrix3d rotation = axes * quat_to_rotation(orientation, kModelMinNorm) * axes.transpose();
  return {axes * position, rotation_to_unit_quat(rotation)};
}

vx_sdk_hand_frame initial_hand_frame() {
  vx_sdk_hand_frame out{};
  out.status = VX_SDK_FRAME_UNCHANGED;
  // Only link 0 gets a pose; the others stay zero until a frame is tracked.
  store_pose(Pose{}, out.position[0], out.orientation[0]);
  return out;
}

vx_sdk_hand_frame make_hand_frame(const MagBridgeFrame& frame, vx_sdk_frame_status status,
                                  const vx_ik::LinkPoses& links, Hand hand) {
  vx_sdk_hand_frame out{};
  out.timestamp_ns = frame.time_ns;
  out.device_seq = frame.device_seq;
  out.status = status;
  for (int link = 0; link < VX_SDK_LINK_COUNT; ++link) {
    store_pose(to_output_axes(links[link], hand), out.position[link], out.orientation[link]);
  }
  return out;
}

vx_sdk_forearm_frame make_forearm_frame(const vx_sdk_hand_frame& hand, const Pose& forearm, bool measured) {
  vx_sdk_forearm_frame out{};
  out.timestamp_ns = hand.timestamp_ns;
  out.device_seq = hand.device_seq;
  out.status = hand.status;
  out.forearm_valid = measured;
  // Entry 0 is the forearm itself, so link 0 moves to entry 1 and the arrays hold one entry more
  // than there are links.
  store_pose(Pose{}, out.position[0], out.orientation[0]);

  // Normalized first, since the conjugate is the inverse only of a unit quaternion.
  const Eigen::Quaterniond forearm_from_palm = normalized_or_identity(forearm.orientation, kModelMinNorm).conjugate();
  for (int link = 0; link < VX_SDK_LINK_COUNT; ++link) {
    const Pose in_palm = load_pose(hand.position[link], hand.orientation[link]);
    // Applies the inverse of the forearm's pose: shift first, then turn. With an unturned forearm
    // at (0, 0, -50), a link at (0, 0, 20) lands at (0, 0, 70).
    const Pose in_forearm{forearm_from_palm * (in_palm.position - forearm.position),
                          normalized_or_identity(forearm_from_palm * in_palm.orientation, kModelMinNorm)};
    store_pose(in_forearm, out.position[link + 1], out.orientation[link + 1]);
  }
  return out;
}

void write_coil_frame(const MagBridgeFrame& frame, Hand hand, vx_sdk_coil_frame& out) {
  vx_sdk_coil_frame record{};
  record.status = VX_SDK_FRAME_NEW;
  // The whole record is assigned at the end, so the host's padding bytes are carried over here to
  // survive that.
  std::ranges::copy(out.padding, record.padding);
  // Copies the four characters without a terminating null.
  std::ranges::copy(kCoilMagic, record.magic);
  record.format_version = kCoilFormatVersion;
  record.hand = hand_code(hand);
  record.device_seq = frame.device_seq;
  record.timestamp_ns = frame.time_ns;
  std::ranges::copy(kCoilAxisTag, record.axis_tag);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const MagBridgeCoil& coil = frame.coils[channel];
    vx_sdk_coil_block& block = record.coils[channel];
    store_pose({coil.pos_mm, coil.quat}, block.position_mm, block.orientation);
    store_imu(frame.imus[channel], block.acc, block.gyro);
    block.valid = coil.valid;
  }
  store_imu(frame.tx_imu, record.tx_acc, record.tx_gyro);
  out = record;
}

}  // namespace vx
