/*
 * Shows a glove's fingertips for a few seconds, and which calibration they come from. The glove's parameters are
 * kept in the folder "param" here.
 *
 *     live_hand PORT [SECONDS]
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <vx_sdk.h>

static double now_s(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* Five columns of 15 characters and the frame rate: 79 in all. No line is wider than that. */
static void show_heading(int left) {
  printf("Fingertips in mm from the palm's origin at the wrist; * marks one not tracked.\n");
  printf("x to the thumb's side, y to the %s, z out of the back of the hand.\n", left ? "fingertips" : "wrist");
  for (int finger = 0; finger < VX_SDK_FINGER_COUNT; ++finger) {
    static const char* const kNames[VX_SDK_FINGER_COUNT] = {"thumb", "index", "middle", "ring", "little"};
    printf(finger + 1 < VX_SDK_FINGER_COUNT ? "    %-11s" : "    %s", kNames[finger]);
  }
  printf("\n");
  for (int finger = 0; finger < VX_SDK_FINGER_COUNT; ++finger) printf("    x    y    z");
  printf(" fps\n");
}

static void show(vx_sdk_handle* glove, const vx_sdk_hand_frame* hand, double frames_per_s) {
  uint8_t tracked[VX_SDK_CHANNEL_COUNT];
  vx_sdk_coil_valid(glove, tracked);
  for (int finger = 0; finger < VX_SDK_FINGER_COUNT; ++finger) {
    const float* tip_m = hand->position[VX_SDK_TIP_LINK(finger)];
    printf("%c%4.0f %4.0f %4.0f", tracked[finger] ? ' ' : '*', tip_m[0] * 1e3, tip_m[1] * 1e3, tip_m[2] * 1e3);
  }
  printf(" %3.0f\n", frames_per_s);
}

/* With no profile path configured, vx_sdk_create read the hand's profile here if there was one. */
static void show_calibration(const char* side) {
  char profile[32];
  snprintf(profile, sizeof profile, "hand_profile_%s.bin", side);
  FILE* file = fopen(profile, "rb");
  if (file) {
    fclose(file);
    printf("Tracking the calibration in %s.\n", profile);
  } else {
    printf("Tracking the default %s hand: there is no %s here.\n", side, profile);
  }
}

/* Returns whether the glove stayed connected and gave a pose. */
static int watch(vx_sdk_handle* glove, double seconds) {
  const double line_period_s = 0.5;
  const struct timespec poll_period = {0, 1000000};
  const double end_s = now_s() + seconds;
  double line_start_s = now_s();
  int frames = 0;
  int any_pose = 0;

  show_heading(vx_sdk_hand(glove) == VX_SDK_HAND_LEFT);
  while (now_s() < end_s) {
    vx_sdk_hand_frame hand;
    if (vx_sdk_poll(glove, &hand) != VX_SDK_OK) return 0;
    if (hand.status == VX_SDK_FRAME_NEW) {
      ++frames;
      any_pose = 1;
    }
    if (now_s() - line_start_s >= line_period_s) {
      show(glove, &hand, frames / (now_s() - line_start_s));
      line_start_s = now_s();
      frames = 0;
    }
    nanosleep(&poll_period, NULL);
  }
  return any_pose;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PORT [SECONDS]\n", argv[0]);
    return 2;
  }
  const vx_sdk_config config = {.port = argv[1], .hand = VX_SDK_HAND_AUTO, .param_dir = "param"};
  vx_sdk_handle* glove = vx_sdk_create(&config);
  if (!glove) {
    fprintf(stderr, "Could not start the glove on %s. VX_SDK_VERBOSE=1 tells why.\n", config.port);
    return 1;
  }

  const char* side = vx_sdk_hand(glove) == VX_SDK_HAND_LEFT ? "left" : "right";
  printf("vx_sdk %s, a %s hand.\n", vx_sdk_version(), side);
  show_calibration(side);
  const int tracked = watch(glove, argc > 2 ? strtod(argv[2], NULL) : 5.0);
  if (!tracked) fprintf(stderr, "The glove was disconnected, or gave no pose.\n");

  vx_sdk_destroy(glove);
  return tracked ? 0 : 1;
}
