// What a host's polls leave in a gesture's archive, as NumPy reads it.
#include <fmt/ranges.h>

#include "support/host.h"
#include "support/python.h"

namespace vx_test {
namespace {

// Takes one sample with each of the two polls between start and stop, so the archive must hold
// exactly two entries, in that order.
TEST(Recording, HoldsTheSamplesThatEitherPollTook) {
  Host host(vx::Hand::kLeft);
  ASSERT_TRUE(host.open());
  host.perform(vx_sim::flexing_fingers());
  // Waits for tracking before recording, because the script demands that the coils, the IMUs and
  // the transmitter are valid in both samples.
  ASSERT_TRUE(host.watch_until_tracked());
  host.watch(0.5);

  ASSERT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_PINCH_LITTLE), VX_SDK_OK);
  const vx_sdk_hand_frame first = host.next_frame();
  const vx_sdk_coil_frame second = host.next_coil_frame();
  ASSERT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_OK);

  const vx_sdk_coil_block& ring = second.coils[VX_SDK_RING];
  // These lines become Python assignments in front of the script. The unary plus hands over a copy
  // of the time stamp, not a reference to the field.
  const std::string polled =
      fmt::format("seq = [{}, {}]\ntime_ns = [{}, {}]\nposition, wxyz, acc, gyro = {}, {}, {}, {}", first.device_seq,
                  second.device_seq, first.timestamp_ns, +second.timestamp_ns, ring.position_mm, ring.orientation,
                  ring.acc, ring.gyro);
  // Index [1, 3] is the second sample's ring finger. The archive has its own units and order: 1 g
  // is stored as 1 and polled as 9.81, angular rates are stored in degrees, and rolling (w, x, y,
  // z) by -1 gives the stored (x, y, z, w).
  EXPECT_TRUE(run_numpy(host.directory, polled + R"(
archive = np.load('param/sdk_calib/pinch_thumb_pinky.npz')
layout = {key: (array.dtype.str, *array.shape) for key, array in archive.items()}
assert layout == dict(
    schema_version=('<i8',), hand=('|S8',), gesture=('|S32',), obs_frame=('|S32',), fnim_json=('|S256',),
    seq=('<i8', 2), monotonic_ns=('<i8', 2), phase_id=('<i4', 2),
    coil_pos_mm=('<f8', 2, 5, 3), coil_quat_xyzw=('<f8', 2, 5, 4), coil_valid=('|u1', 2, 5),
    imu_acc_g=('<f8', 2, 5, 3), imu_gyro_dps=('<f8', 2, 5, 3), imu_valid=('|u1', 2, 5),
    tx_ahrs_quat_xyzw=('<f8', 2, 4), tx_ahrs_valid=('|u1', 2)), layout
assert archive['hand'] == b'left' and archive['phase_id'].tolist() == [8, 8]
assert archive['seq'].tolist() == seq and archive['monotonic_ns'].tolist() == time_ns
assert all(archive[key].all() for key in ('coil_valid', 'imu_valid', 'tx_ahrs_valid'))
assert np.allclose(archive['coil_pos_mm'][1, 3], position)
assert np.allclose(archive['coil_quat_xyzw'][1, 3], np.roll(wxyz, -1))
assert np.allclose(archive['imu_acc_g'][1, 3] * 9.81, acc)
assert np.allclose(np.radians(archive['imu_gyro_dps'][1, 3]), gyro)
)"));
}

// The first frames of a start have no coils, and a still gesture recorded with them would be refused as a glove worn
// badly.
TEST(Recording, StartedAtOnceWaitsForTheCoils) {
  Host host;
  ASSERT_TRUE(host.open());
  ASSERT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_OPEN_STATIC), VX_SDK_OK);
  const vx_sdk_hand_frame first = host.next_frame();
  // Makes sure that a frame without coils was polled while recording. The script then requires the
  // archive to begin after it.
  ASSERT_EQ(first.status, VX_SDK_FRAME_NO_COILS);
  ASSERT_TRUE(host.watch_until_tracked());
  host.watch(0.2);
  ASSERT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_OK);
  EXPECT_TRUE(run_numpy(host.directory, fmt::format("first_polled = {}", first.device_seq) + R"(
archive = np.load('param/sdk_calib/open_static.npz')
assert archive['seq'][0] > first_polled, archive['seq'][:3]
assert archive['coil_valid'].all(), archive['coil_valid'][:3]
)"));
}

}  // namespace
}  // namespace vx_test
