// Some file systems report lost data only when the file is closed. This program is linked with --wrap=close to be one.
#include <gmock/gmock.h>

#include <cerrno>

#include "calib/data/hand_seed.h"
#include "calib/data/recording.h"
#include "link/bridge_frame.h"
#include "support/files.h"

namespace {

// Raised only around the two writes under test, so that the setup before them closes its files
// normally.
bool close_fails = false;

}  // namespace

// With --wrap=close the linker sends calls of close to __wrap_close and resolves __real_close to
// the original. The asm labels bind these two functions to those symbols.
extern "C" int real_close(int fd) asm("__real_close");
extern "C" int wrapped_close(int fd) asm("__wrap_close");

int wrapped_close(int fd) {
  // The descriptor is really closed first, so the simulated failure leaks nothing.
  const int result = real_close(fd);
  if (!close_fails) return result;
  errno = EIO;
  return -1;
}

namespace vx_calib {
namespace {

TEST(FailedClose, FailsTheWriteAndKeepsTheOldFile) {
  const vx_test::TempDir directory;
  vx_test::write_text(directory / "gesture.npz", "old");
  vx_test::write_text(directory / "seed.toml", "old");
  CalibRecording recording = calib_recording_start(vx::Hand::kLeft, CalibGesture::kOpenStatic);
  // One frame is needed, because an empty recording is refused before any file is closed.
  calib_recording_append(recording, {}, CalibGesture::kOpenStatic);

  close_fails = true;
  EXPECT_FALSE(write_recording_npz(recording, directory / "gesture.npz"));
  EXPECT_FALSE(write_hand_seed_file(directory / "seed.toml", {}));
  close_fails = false;

  EXPECT_EQ(vx_test::read_text(directory / "gesture.npz"), "old");
  EXPECT_EQ(vx_test::read_text(directory / "seed.toml"), "old");
  // The exact listing also proves that no temporary file stays behind.
  EXPECT_THAT(vx_test::files_below(directory.path()), testing::ElementsAre("gesture.npz", "seed.toml"));
}

}  // namespace
}  // namespace vx_calib
