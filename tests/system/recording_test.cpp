// What a host's polls leave in a gesture's archive, as NumPy reads it.
#include <fmt/ranges.h>

#include "support/host.h"
#include "support/python.h"

namespace vx_test {
namespace {

TEST(Recording, HoldsTheSamplesThatEitherPollTook) {
  Host host(vx::Hand::kLeft);
  ASSERT_TRUE(host.open());
  host.perform(vx_sim::flexing_fingers());
  host.watch(0.5);

  ASSERT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_PINCH_LITTLE), VX_SDK_OK);
  const vx_sdk_hand_frame first = host.next_frame();
  const vx_sdk_coil_frame second = host.next_coil_frame();
  ASSERT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_OK);

  const vx_sdk_coil_block& ring = second.coils[VX_SDK_RING];
  const std::string polled = fmt::format("seq = [{}, {}]\ntime_ns = [{}, {}]\nposition, wxyz, acc = {}, {}, {}",
                                         first.device_seq, second.device_seq, first.timestamp_ns, +second.timestamp_ns,
                                         ring.position_mm, ring.orientation, ring.acc);
  EXPECT_TRUE(run_numpy(host.directory, polled + R"(
archive = np.load('param/sdk_calib/pinch_thumb_pinky.npz')
assert archive['hand'] == b'left' and archive['phase_id'].tolist() == [8, 8]
assert archive['seq'].tolist() == seq and archive['monotonic_ns'].tolist() == time_ns
assert archive['coil_pos_mm'].shape == (2, 5, 3) and archive['coil_valid'].all() and archive['tx_ahrs_valid'].all()
assert np.allclose(archive['coil_pos_mm'][1, 3], position)
assert np.allclose(archive['coil_quat_xyzw'][1, 3], np.roll(wxyz, -1))
assert np.allclose(archive['imu_acc_g'][1, 3] * 9.81, acc)
)"));
}

}  // namespace
}  // namespace vx_test
