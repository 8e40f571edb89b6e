/*
 * Leads the wearer through the eight gestures and fits their hand. The result is hand_profile_left.bin or
 * hand_profile_right.bin in the working directory, where the next start finds it; the glove's parameters and the
 * recordings go to its folder "param".
 *
 *     calibrate PORT [COUNTDOWN_SECONDS]
 *
 * A countdown of 0 starts each recording at once, even straight after the start: the recording waits for the coils.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <vx_sdk.h>

static const struct {
  int32_t gesture;
  const char* name;
  const char* prompt;
} kSteps[VX_SDK_GESTURE_COUNT] = {
    {VX_SDK_GESTURE_OPEN_STATIC, "open_static", "Hold your hand flat and still."},
    {VX_SDK_GESTURE_FIST_STATIC, "fist_static", "Make a tight fist and hold it still."},
    {VX_SDK_GESTURE_REPEATED_FIST, "repeated_fist", "Open and close your hand briskly, again and again."},
    {VX_SDK_GESTURE_THUMB_MOTION, "thumb_motion", "Move your thumb through its whole range."},
    {VX_SDK_GESTURE_PINCH_INDEX, "pinch_thumb_index", "Rest the pad of your thumb on that of your index finger."},
    {VX_SDK_GESTURE_PINCH_MIDDLE, "pinch_thumb_middle", "Now on your middle finger."},
    {VX_SDK_GESTURE_PINCH_RING, "pinch_thumb_ring", "Now on your ring finger."},
    {VX_SDK_GESTURE_PINCH_LITTLE, "pinch_thumb_pinky", "Now on your little finger."},
};

/* A recording takes only the samples that are polled. Returns whether the glove is still connected. */
static int poll_for(vx_sdk_handle* glove, double seconds) {
  const struct timespec millisecond = {0, 1000000};
  for (int elapsed_ms = 0; elapsed_ms < seconds * 1e3; ++elapsed_ms) {
    vx_sdk_coil_frame coils;
    if (vx_sdk_poll_coils(glove, &coils) != VX_SDK_OK) return 0;
    nanosleep(&millisecond, NULL);
  }
  return 1;
}

/* Whether the five finger coils are tracked in the sample polled last. */
static int fingers_tracked(vx_sdk_handle* glove) {
  uint8_t tracked[VX_SDK_CHANNEL_COUNT];
  if (vx_sdk_coil_valid(glove, tracked) != VX_SDK_OK) return 0;
  for (int finger = 0; finger < VX_SDK_FINGER_COUNT; ++finger) {
    if (!tracked[finger]) return 0;
  }
  return 1;
}

/* A glove that has just started is still finding its coils. The recording begins with the first sample that has them
 * all, so its time is counted from there. Returns whether that sample came within the time given. */
static int wait_for_coils(vx_sdk_handle* glove, double seconds) {
  const struct timespec millisecond = {0, 1000000};
  for (int waited_ms = 0; waited_ms < seconds * 1e3; ++waited_ms) {
    vx_sdk_coil_frame coils;
    if (vx_sdk_poll_coils(glove, &coils) != VX_SDK_OK) return 0;
    if (coils.status == VX_SDK_FRAME_NEW && fingers_tracked(glove)) return 1;
    nanosleep(&millisecond, NULL);
  }
  return 0;
}

/* Returns what went wrong, or null. */
static const char* record(vx_sdk_handle* glove, int32_t gesture, long countdown_s) {
  for (long left_s = countdown_s; left_s > 0; --left_s) {
    printf("  %ld...", left_s);
    if (!poll_for(glove, 1.0)) return "The glove was disconnected.";
  }
  switch (vx_sdk_calib_start(glove, gesture)) {
    case VX_SDK_OK:
      break;
    case VX_SDK_FAILED:
      return "The hand profile could not be stored in the working directory, so nothing was recorded. Check that the "
             "folder exists, that it is yours, that you may write in it and others may not. VX_SDK_VERBOSE=1 tells "
             "the system's reason.";
    default:
      return "The recording could not be started.";
  }
  printf("  recording\n");
  if (!wait_for_coils(glove, 5.0)) {
    vx_sdk_calib_stop(glove);
    return "The finger coils are not tracked: check that the glove is on and away from metal.";
  }
  const int connected = poll_for(glove, vx_sdk_calib_suggested_seconds(gesture));
  if (vx_sdk_calib_stop(glove) != VX_SDK_OK || !connected) return "The gesture could not be recorded.";
  return NULL;
}

/* Returns what went wrong, or null. */
static const char* calibrate(vx_sdk_handle* glove, long countdown_s) {
  for (int step = 0; step < VX_SDK_GESTURE_COUNT; ++step) {
    printf("%d/%d %s: %s\n", step + 1, VX_SDK_GESTURE_COUNT, kSteps[step].name, kSteps[step].prompt);
    const char* problem = record(glove, kSteps[step].gesture, countdown_s);
    if (problem) return problem;
  }
  printf("Fitting your hand, which takes a few seconds.\n");
  switch (vx_sdk_calib_solve(glove)) {
    case VX_SDK_OK:
      return NULL;
    case VX_SDK_WRONG_STATE:
      return "A recording is missing: one is still running, or a file in param/sdk_calib is gone.";
    case VX_SDK_STAGE_FAILED:
      return "A gesture was unusable. Check where the transmitter sits, keep the still gestures still, and try again.";
    case VX_SDK_TRACKER_FAILED:
      return "The fitted hand cannot be tracked. Please try again.";
    case VX_SDK_FAILED:
      return "The calibration gave no result, or the profile could not be written. Check the disk; VX_SDK_VERBOSE=1 "
             "tells which, and the system's reason.";
    case VX_SDK_INVALID:
      return "No glove was given.";
    default:
      return "The library returned a result that this program does not know.";
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PORT [COUNTDOWN_SECONDS]\n", argv[0]);
    return 2;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  const vx_sdk_config config = {.port = argv[1], .hand = VX_SDK_HAND_AUTO, .param_dir = "param"};
  vx_sdk_handle* glove = vx_sdk_create(&config);
  if (!glove) {
    fprintf(stderr, "Could not start the glove on %s. VX_SDK_VERBOSE=1 tells why.\n", config.port);
    return 1;
  }

  const char* problem = calibrate(glove, argc > 2 ? strtol(argv[2], NULL, 10) : 3);
  if (problem) {
    fprintf(stderr, "%s\n", problem);
  } else {
    printf("Done: hand_profile_%s.bin\n", vx_sdk_hand(glove) == VX_SDK_HAND_LEFT ? "left" : "right");
  }

  vx_sdk_destroy(glove);
  return problem ? 1 : 0;
}
