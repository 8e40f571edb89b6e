/*
 * Checks how frames of the tracking link become gesture archives. Frames pass through the
 * recorder, which is started for one gesture, appended to and stopped, or straight through the
 * functions beneath it that fill and write a recording. The synthetic frames encode their own
 * position in their values, so NumPy can recompute the whole archive and find any value that was
 * misplaced. The later tests cover when a recording begins, when it fails and what is left on
 * disk.
 */
#include "calib/data/recording.h"

#include <gmock/gmock.h>

#include "link/bridge_frame.h"
#include "support/errors.h"
#include "support/process.h"
#include "support/python.h"

namespace vx_calib {
namespace {

using enum CalibGesture;
using enum GestureRecorder::StopResult;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using vx::Hand;
using vx_test::error_of;

/// Every number tells where it belongs: 100 × frame + 10 × finger + component, plus a fraction for the quantity.
vx::MagBridgeFrame numbered_frame(int number) {
  vx::MagBridgeFrame frame;
  // Above the range of a signed 32-bit number, so a narrowed sequence number would show.
  frame.device_seq = 4'000'000'000U + number;
  frame.time_ns = 5'000'000'000'000 + number;
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    const Eigen::Array4d place = Eigen::Array4d(0, 1, 2, 3) + 100 * number + 10 * channel;
    frame.coils[channel].pos_mm = place.head<3>();
    // The coefficients are in the order x, y, z, w. Quarters are exact in binary, so the archive
    // can be compared without a tolerance.
    frame.coils[channel].quat.coeffs() = place + 0.25;
    // Frame n loses coil n - 1 and IMU n - 2, where these exist. Frame 0 loses nothing; frame 3
    // loses coil 2 and IMU 1.
    frame.coils[channel].valid = channel != number - 1;
    frame.imus[channel].acc_g = place.head<3>() + 0.5;
    frame.imus[channel].gyro_dps = place.head<3>() + 0.75;
    frame.imus[channel].valid = channel != number - 2;
  }
  frame.tx_quat.coeffs() << 0.1, 0.2, 0.3, number;
  frame.tx_quat_valid = number != 1;
  return frame;
}

GestureRecorder::StopResult record(GestureRecorder& recorder, CalibGesture gesture, int frames,
                                   const vx_test::TempDir& directory) {
  EXPECT_TRUE(recorder.start(Hand::kLeft, gesture));
  for (int number = 0; number < frames; ++number) recorder.append(numbered_frame(number));
  return recorder.stop(*vx::CheckedFolder::open(directory.path()));
}

TEST(Recording, OpensInNumPyWithTheDocumentedMembers) {
  const vx_test::TempDir directory;
  GestureRecorder recorder;
  ASSERT_EQ(record(recorder, kPinchThumbMiddle, 3, directory), kWritten);
  // The order of `expected` is the order of the members in the archive, and types are compared as
  // well as values. Each npy header takes 80 bytes. The second member starts at 136: 30 bytes of
  // local header, 18 of the name schema_version.npy, 80 of npy header and 8 of data, with no
  // padding between.
  EXPECT_TRUE(run_numpy(directory, R"(
import zipfile
path = 'sdk_calib/pinch_thumb_middle.npz'
frame, finger, component = np.indices((3, 5, 4))
place = 100.0 * frame + 10 * finger + component
expected = dict(
    schema_version=np.array(2, '<i8'),
    hand=np.array('left', 'S8'),
    obs_frame=np.array('runtime_rfu_mm_xyzw', 'S32'),
    seq=4_000_000_000 + np.arange(3, dtype='<i8'),
    monotonic_ns=5_000_000_000_000 + np.arange(3, dtype='<i8'),
    phase_id=np.full(3, 6, '<i4'),
    coil_pos_mm=place[..., :3],
    coil_quat_xyzw=place + 0.25,
    coil_valid=np.uint8(finger != frame - 1)[..., 0],
    imu_acc_g=place[..., :3] + 0.5,
    imu_gyro_dps=place[..., :3] + 0.75,
    imu_valid=np.uint8(finger != frame - 2)[..., 0],
    tx_ahrs_quat_xyzw=np.array([[0.1, 0.2, 0.3, n] for n in range(3)]),
    tx_ahrs_valid=np.uint8([1, 0, 1]),
    gesture=np.array('pinch_thumb_middle', 'S32'),
    fnim_json=np.array('fnim_default.json', 'S256'))
archive = np.load(path)
assert archive.files == list(expected), archive.files
for key, value in expected.items():
    assert archive[key].dtype == value.dtype and np.array_equal(archive[key], value), (key, archive[key])

container = zipfile.ZipFile(path)
assert container.testzip() is None
for entry, value in zip(container.infolist(), expected.values()):
    assert entry.file_size == 80 + value.nbytes, entry
    assert (entry.create_version, entry.extract_version, entry.flag_bits, entry.compress_type) == (20, 20, 0, 0), entry
assert container.infolist()[1].header_offset == 136
)"));
}

TEST(Recording, RefusesToWriteWhatCouldNotBeReadBack) {
  const vx_test::TempDir directory;
  CalibRecording recording = calib_recording_start(Hand::kRight, kRepeatedFist);
  EXPECT_EQ(error_of(write_recording_npz(recording, directory / "a.npz")), "empty");
  calib_recording_append(recording, numbered_frame(0), kRepeatedFist);
  // The missing folder is reported, not created.
  EXPECT_EQ(error_of(write_recording_npz(recording, directory / "no/a.npz")),
            "write " + (directory / "no").native() + ": No such file or directory");
  // Both validity arrays are now one short; the coil's is checked first and named.
  recording.coil_valid.pop_back();
  recording.imu_valid.pop_back();
  EXPECT_EQ(error_of(write_recording_npz(recording, directory / "a.npz")), "cv size");
  // Only seq grows, to 468000 entries, yet the message is about the length, so that check comes
  // before the comparison of sizes.
  recording.seq.resize(size_t{65} * 60 * 120);  // 65 minutes.
  EXPECT_EQ(error_of(write_recording_npz(recording, directory / "a.npz")), "too long");
  EXPECT_THAT(vx_test::files_below(directory.path()), IsEmpty());
}

TEST(Recording, OfTheSuggestedLengthNeverReallocates) {
  CalibRecording recording = calib_recording_start(Hand::kRight, kThumbMotion);
  // Taken before the first frame, so the pointer shows whether the space reserved at the start
  // lasts for all 664.
  const double* const buffer = recording.coil_quat_xyzw.data();
  for (int number = 0; number < 664; ++number) calib_recording_append(recording, numbered_frame(number), kThumbMotion);
  EXPECT_EQ(recording.coil_quat_xyzw.data(), buffer);
}

TEST(GestureRecorder, RecordsOneGestureAtATime) {
  const vx_test::TempDir directory;
  GestureRecorder recorder;
  // A frame that arrives before any start is dropped without an error.
  recorder.append(numbered_frame(0));
  EXPECT_EQ(recorder.stop(*vx::CheckedFolder::open(directory.path())), kNotRecording);
  // Stopping without a frame fails but still ends the recording, as the next stop shows.
  EXPECT_EQ(record(recorder, kOpenStatic, 0, directory), kFailed);
  EXPECT_EQ(recorder.stop(*vx::CheckedFolder::open(directory.path())), kNotRecording);

  ASSERT_TRUE(recorder.start(Hand::kLeft, kFistStatic));
  recorder.append(numbered_frame(0));
  // A refused start leaves the running gesture as it was: the file written below is still the
  // fist's.
  EXPECT_FALSE(recorder.start(Hand::kLeft, kOpenStatic));
  EXPECT_EQ(recorder.stop(*vx::CheckedFolder::open(directory.path())), kWritten);
  EXPECT_THAT(vx_test::files_below(directory.path()), ElementsAre("sdk_calib/fist_static.npz"));
  EXPECT_EQ(recorder.paths()[kFistStatic], directory / "sdk_calib/fist_static.npz");
  // A gesture has a path only once its archive has been written.
  EXPECT_TRUE(recorder.paths()[kOpenStatic].empty());
}

TEST(GestureRecorder, BeginsWithTheFirstFrameThatTracksEveryFinger) {
  const vx_test::TempDir directory;
  GestureRecorder recorder;
  ASSERT_TRUE(recorder.start(Hand::kLeft, kOpenStatic));
  // A finger coil and an IMU lost, only an IMU lost, a coil and the transmitter's attitude lost.
  for (const int number : {3, 6, 1}) recorder.append(numbered_frame(number));
  {
    const vx_test::VerboseStderr log;
    // None of the three frames was complete, so the recording never began and there is nothing to
    // write.
    EXPECT_EQ(recorder.stop(*vx::CheckedFolder::open(directory.path())), kFailed);
    EXPECT_THAT(log.text(), HasSubstr("open_static: no sample with every finger coil, IMU"));
  }

  ASSERT_TRUE(recorder.start(Hand::kLeft, kOpenStatic));
  // Frame 3 is dropped for its lost coil and frame 0 begins the recording. Frames 2 and 5 are then
  // kept although each lacks a coil and an IMU.
  for (const int number : {3, 0, 2, 5}) recorder.append(numbered_frame(number));
  ASSERT_EQ(recorder.stop(*vx::CheckedFolder::open(directory.path())), kWritten);
  // Once it has begun, a coil that is lost is the recording's to show.
  EXPECT_TRUE(run_numpy(directory, R"(
archive = np.load('sdk_calib/open_static.npz')
assert list(archive['seq'] - 4_000_000_000) == [0, 2, 5], archive['seq']
assert archive['coil_valid'][1].tolist() == [1, 0, 1, 1, 1], archive['coil_valid']
)"));
}

TEST(GestureRecorder, KeepsTheEarlierArchiveWhenTheDiskIsFull) {
  const vx_test::TempDir directory;
  GestureRecorder recorder;
  ASSERT_EQ(record(recorder, kOpenStatic, 1, directory), kWritten);
  const std::string first = vx_test::read_text(recorder.paths()[kOpenStatic]);
  {
    // The limit is the exact size of the one-frame archive, so the two-frame one cannot fit.
    const vx_test::FullDisk full(first.size());
    EXPECT_EQ(record(recorder, kOpenStatic, 2, directory), kFailed);
  }
  EXPECT_EQ(vx_test::read_text(recorder.paths()[kOpenStatic]), first);

  ASSERT_EQ(record(recorder, kOpenStatic, 2, directory), kWritten);
  // A frame takes 8 + 8 + 4 bytes for sequence, time and phase, 120 + 160 + 5 for the coils, 120 +
  // 120 + 5 for the IMUs and 32 + 1 for the transmitter, 583 in all. The headers keep their size.
  EXPECT_EQ(vx_test::read_text(recorder.paths()[kOpenStatic]).size(), first.size() + 583);  // One frame more.
}

}  // namespace
}  // namespace vx_calib
