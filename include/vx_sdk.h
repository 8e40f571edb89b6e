/*
 * vx_sdk: hand tracking with a magnetic data glove.
 *
 * The glove carries a transmitter on the back of the hand and a receiver coil on each finger and on the wrist. It
 * sends 120 samples a second over a USB serial port.
 *
 *     vx_sdk_config config = {"/dev/ttyUSB0", 0, VX_SDK_HAND_AUTO, NULL, "param"};
 *     vx_sdk_handle* glove = vx_sdk_create(&config);
 *     vx_sdk_hand_frame frame;
 *     while (vx_sdk_poll(glove, &frame) == VX_SDK_OK) {
 *       if (frame.status == VX_SDK_FRAME_NEW) use(&frame);
 *       sleep_a_millisecond();
 *     }
 *     vx_sdk_destroy(glove);
 *
 * OWNERSHIP
 * A handle belongs to the host from vx_sdk_create to vx_sdk_destroy. Every record is the host's, and the library uses
 * it only during the call. Texts handed in are copied. Texts handed out are static and are never freed.
 *
 * ERRORS
 * Calls return a vx_sdk_result, and each lists the ones it can return. VX_SDK_INVALID for a null handle or a null
 * output applies to all of them and is not repeated. A call that fails leaves its output untouched. No C++ exception
 * ever reaches the host: a call that runs out of memory returns its own kind of failure, or else VX_SDK_FAILED.
 *
 * THREADS
 * Each handle has one thread of its own, which reads the port and tracks the coils. The hand pose is solved inside
 * vx_sdk_poll, on the caller's thread. Calls on one handle must not overlap; different handles, and the calls that
 * take no handle, can be used from different threads at once. The library never calls back.
 *
 * DEBUGGING
 * When a glove cannot be started or is lost, one short sentence in Chinese goes to standard error; an invalid
 * configuration, and a few rare failures, have none. Set the environment variable VX_SDK_VERBOSE=1 for a developer's
 * log in English, whose lines begin with "vx_sdk: ". Every vx_sdk_create then says which calibration it tracks (the
 * profile it read, or the default hand because no file is at the profile's path), a profile folder that cannot be
 * written, and a configured hand that the glove contradicts. Every vx_sdk_create, vx_sdk_calib_stop and
 * vx_sdk_calib_solve that fails says why, naming the file and the system's error where there is one, and for a
 * calibration the stage that failed, the gesture to record again and the reason, in English and in the Chinese of the
 * user's sentence. Set VX_IK_PINCH_DIAG=1, before vx_sdk_create, for a log of pinch contacts.
 *
 * UNITS AND AXES
 * Quaternions are w, x, y, z, of unit length, and turn a body's axes into those of its reference. Time stamps are
 * nanoseconds of CLOCK_MONOTONIC. All frames are right-handed.
 *
 *   Hand poses, of vx_sdk_poll and vx_sdk_forearm_root, are in metres, relative to the palm, whose origin is at the
 *   wrist end of the hand. For both hands x points to the thumb's side and z out of the back of the hand, so y points
 *   to the fingertips of a left hand, and to the wrist of a right hand: the tip of a straight right index finger is
 *   at about y = -0.165, that of a left one at about y = +0.165. The links of a straight finger, the thumb apart,
 *   have the identity orientation.
 *
 *   Coil poses, of vx_sdk_poll_coils, are in millimetres, relative to the transmitter. For both hands x points to
 *   the wearer's right when the palm faces down, y to the fingertips and z out of the back of the hand. The coil of
 *   a straight finger, the thumb apart, has about the identity orientation.
 *
 *   IMU readings are in the axes of their own coil, or of the transmitter, to within the few degrees by which the chip
 *   is askew. They are not calibrated. At rest the acceleration points up.
 */
#ifndef VX_SDK_H
#define VX_SDK_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VX_SDK_API __attribute__((visibility("default")))
#else
#define VX_SDK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ---------------------------------------------------------------------------------------------- */

/** The generation of this interface; compare it with vx_sdk_abi_version(). */
#define VX_SDK_ABI_VERSION 2

enum vx_sdk_result {
  VX_SDK_OK = 0,
  VX_SDK_INVALID = 1,       /**< A null argument, or a value out of range. */
  VX_SDK_FAILED = 2,        /**< The port failed or was closed, the glove did not answer a request, or the operation
                                 failed. A glove that only stops sending is no failure: see vx_sdk_poll. */
  VX_SDK_WRONG_STATE = 3,   /**< The call came too early, or at the wrong point of a calibration. */
  VX_SDK_STAGE_FAILED = 4,  /**< The recorded gestures do not yield a calibration. */
  VX_SDK_TRACKER_FAILED = 5 /**< The hand tracker refused a setting or a calibration. */
};

enum vx_sdk_hand_side { VX_SDK_HAND_AUTO = 0, VX_SDK_HAND_LEFT = 1, VX_SDK_HAND_RIGHT = 2 };

/** The order of everything that comes per finger or per channel. */
enum vx_sdk_channel {
  VX_SDK_THUMB = 0,
  VX_SDK_INDEX = 1,
  VX_SDK_MIDDLE = 2,
  VX_SDK_RING = 3,
  VX_SDK_LITTLE = 4,
  VX_SDK_WRIST = 5
};

#define VX_SDK_FINGER_COUNT 5
#define VX_SDK_CHANNEL_COUNT 6

/** Link 0 is the palm. Each finger then has four: its proximal, middle and distal joints, and its tip. */
#define VX_SDK_LINK_COUNT 21
#define VX_SDK_TIP_LINK(finger) (4 + 4 * (finger))

/**
 * A frame of status VX_SDK_FRAME_NO_COILS has the sample's time stamp and sequence, and the pose last solved: until
 * one has been, the straight hand of the default calibration. After every start the first 5 to 9 new frames are such
 * frames, while the coils are being found. One of status VX_SDK_FRAME_UNUSABLE holds where the solver stopped, which
 * is no pose to show.
 */
enum vx_sdk_frame_status {
  VX_SDK_FRAME_NEW = 0,
  VX_SDK_FRAME_UNCHANGED = 1, /**< No sample has arrived since the last poll. */
  VX_SDK_FRAME_NO_COILS = 2,  /**< A sample arrived, but no finger coil is tracked. */
  VX_SDK_FRAME_UNUSABLE = 3   /**< A sample arrived, but no pose could be solved from it. */
};

/** How the library defends a finger against metal and foreign magnetic fields. */
enum vx_sdk_mag_guard {
  VX_SDK_GUARD_OFF = 0,      /**< The hand pose trusts every coil. Coil tracking keeps the level it had. */
  VX_SDK_GUARD_STANDARD = 1, /**< The hand pose stops trusting a disturbed coil until it has recovered. The default. */
  VX_SDK_GUARD_STRICT = 2    /**< Sudden jumps, and attitudes that the IMU contradicts, count as disturbance too. */
};

enum vx_sdk_gesture {
  VX_SDK_GESTURE_OPEN_STATIC = 1,   /**< The flat hand, held still. */
  VX_SDK_GESTURE_FIST_STATIC = 2,   /**< A closed fist, held still. */
  VX_SDK_GESTURE_REPEATED_FIST = 3, /**< The hand opens and closes briskly. */
  VX_SDK_GESTURE_THUMB_MOTION = 4,  /**< The thumb moves through its whole range. */
  VX_SDK_GESTURE_PINCH_INDEX = 5,   /**< The thumb's pad rests on that finger's pad. */
  VX_SDK_GESTURE_PINCH_MIDDLE = 6,
  VX_SDK_GESTURE_PINCH_RING = 7,
  VX_SDK_GESTURE_PINCH_LITTLE = 8
};

#define VX_SDK_GESTURE_COUNT 8

/* ---- Records ------------------------------------------------------------------------------------------------ */

typedef struct vx_sdk_handle vx_sdk_handle;

typedef struct vx_sdk_config {
  /** The serial device, for example "/dev/ttyUSB0". Required. */
  const char* port;
  /** 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600 or 2000000. Below 1: 921600. */
  int32_t baud;
  /**
   * A vx_sdk_hand_side. With VX_SDK_HAND_AUTO the glove says which hand it is. A hand given here is the one tracked,
   * even where the glove says it is the other: every pose is then that of the wrong hand, and the developer's log
   * says so at the start.
   */
  uint32_t hand;
  /**
   * The wearer's calibration: read if the file exists, else the default hand is tracked; written by
   * vx_sdk_calib_solve, in its folder, which the library never makes. Required unless the hand is automatic; null or
   * empty then means hand_profile_left.bin or hand_profile_right.bin in the working directory. It is read only when it
   * is no link, belongs to this process's user or to root, and no one else may write it (chmod go-w); its folders are
   * held to the rule of param_dir.
   */
  const char* hand_profile_path;
  /**
   * A writable directory for the glove's parameters and for recordings; it is made if need be. Null or empty: "param"
   * beside the library if it is there or can be made there, and this process may write in it; otherwise "param" in
   * the working directory. A library installed for all users gets the second, so give each host a directory. It must
   * belong to this process's user or to root and be writable by no one else (chmod go-w), which rules out /tmp
   * itself, and so must every folder above it, except a sticky one such as /tmp where the folder in it is theirs:
   * whoever can change the folder could change what the library loads from it.
   */
  const char* param_dir;
} vx_sdk_config;

typedef struct vx_sdk_hand_frame {
  uint64_t timestamp_ns; /**< When the sample's coils had been tracked. */
  uint32_t device_seq;   /**< Counts the glove's samples from 0 at the handle's first, skipped ones included. */
  uint32_t status;       /**< A vx_sdk_frame_status. */
  float position[VX_SDK_LINK_COUNT][3];
  float orientation[VX_SDK_LINK_COUNT][4];
  uint8_t zero[4];
} vx_sdk_hand_frame;

/** A hand frame relative to the forearm. Link 0 is the forearm itself; link k + 1 is link k of the hand frame. */
typedef struct vx_sdk_forearm_frame {
  uint64_t timestamp_ns;
  uint32_t device_seq;
  uint32_t status;
  uint8_t forearm_valid; /**< 1: the wrist module is tracked. 0: its last known pose stands in. */
  uint8_t zero_a[3];
  float position[VX_SDK_LINK_COUNT + 1][3];
  float orientation[VX_SDK_LINK_COUNT + 1][4];
  uint8_t zero_b[4];
} vx_sdk_forearm_frame;

typedef struct vx_sdk_coil_block {
  float position_mm[3];
  float orientation[4];
  float acc[3];  /**< The module's IMU, m/s^2, gravity included. Zero when it sends nothing. */
  float gyro[3]; /**< rad/s. */
  uint8_t valid; /**< Whether the position and orientation mean anything. */
  uint8_t zero[3];
} vx_sdk_coil_block;

#pragma pack(push, 4)
typedef struct vx_sdk_coil_frame {
  uint32_t status;        /**< VX_SDK_FRAME_NEW, or VX_SDK_FRAME_UNCHANGED: then nothing else is written. */
  uint8_t padding[4];     /**< Never written. */
  char magic[4];          /**< "MINF", without a terminator. */
  uint8_t format_version; /**< 3. */
  uint8_t hand;           /**< VX_SDK_HAND_LEFT or VX_SDK_HAND_RIGHT. */
  uint8_t zero[2];
  uint32_t device_seq;
  uint64_t timestamp_ns; /**< Aligned to 4 bytes only: copy it, do not take its address. */
  char axis_tag[4];      /**< "yzxw", without a terminator. A fixed mark; it does not change the order w, x, y, z. */
  vx_sdk_coil_block coils[VX_SDK_CHANNEL_COUNT];
  float tx_acc[3];  /**< The transmitter's IMU, m/s^2. */
  float tx_gyro[3]; /**< rad/s. */
} vx_sdk_coil_frame;
#pragma pack(pop)

/** What the glove says of itself. Fields without a comment are passed on as the glove sends them. */
typedef struct vx_sdk_device_info {
  uint32_t ident[3];
  uint8_t reserved_a; /**< 0. */
  uint8_t zero_a[3];
  uint32_t rx_serial[VX_SDK_CHANNEL_COUNT][3]; /**< 96-bit serial numbers; all zero where no module is fitted. */
  uint32_t tx_serial[3];                       /**< The transmitter's. */
  uint32_t channel_word_a[VX_SDK_CHANNEL_COUNT];
  uint32_t channel_word_b[VX_SDK_CHANNEL_COUNT];
  uint16_t channel_half[VX_SDK_CHANNEL_COUNT];
  uint8_t extra_bytes[16];
  uint8_t reserved_b; /**< 0. */
  uint8_t zero_b[3];
  uint32_t channel_word_c[VX_SDK_CHANNEL_COUNT];
  uint32_t unit_word[7];
  uint8_t calib_flag[VX_SDK_CHANNEL_COUNT]; /**< Not 0: the glove holds parameters for that module. */
  uint8_t tail_bytes[2];
  uint8_t hand_type; /**< 0: a left hand. Anything else: a right hand. */
  uint8_t other_calib;
  uint8_t zero_c[2];
} vx_sdk_device_info;

/* ---- Versions ----------------------------------------------------------------------------------------------- */

VX_SDK_API int32_t vx_sdk_abi_version(void);
VX_SDK_API const char* vx_sdk_version(void);

/** The version of the magnetic pose solver. */
VX_SDK_API const char* vx_sdk_magpose_version(void);

/**
 * Six texts: the two versions above, the host library's version and build time, and the calibration engine's version
 * and build time. Null is ignored.
 */
VX_SDK_API void vx_sdk_host_versions(const char* versions[6]);

/* ---- Opening and closing ------------------------------------------------------------------------------------ */

/**
 * Opens the glove and starts tracking. Takes about a second, longer the first time a glove's parameters are fetched.
 * A port on which nothing answers fails after about 5.6 s. The handle holds its port exclusively: while it is open,
 * other programs cannot open that port, and a second handle on it fails with "打不开串口（权限不够或已被占用）。", as
 * does a port that this user may not open. A port that does not exist, or is not a serial device (a folder, a regular
 * file), fails with "打不开串口（没有这个设备，或它不是串口），请检查端口名。".
 *
 * Returns null when the configuration is invalid, the port cannot be opened, the glove does not answer, its
 * parameters cannot be fetched or used, the parameter directory cannot be written or is not this user's own, or the
 * hand profile exists but is damaged, of the other hand, or not this user's own. VX_SDK_VERBOSE=1 tells why.
 */
VX_SDK_API vx_sdk_handle* vx_sdk_create(const vx_sdk_config* config);

/** Stops tracking and frees the handle. A gesture being recorded is dropped. Null is ignored. */
VX_SDK_API void vx_sdk_destroy(vx_sdk_handle* handle);

/** Asks the glove on a port that no handle is using. Returns VX_SDK_HAND_LEFT, VX_SDK_HAND_RIGHT, or -1. */
VX_SDK_API int32_t vx_sdk_probe_hand(const char* port, int32_t baud);

/** Returns VX_SDK_HAND_LEFT or VX_SDK_HAND_RIGHT, or -1 for a null handle. */
VX_SDK_API int32_t vx_sdk_hand(const vx_sdk_handle* handle);

/**
 * Asks the glove about itself. No frames arrive meanwhile: for under a second, or about six if it is silent.
 *
 * This is also how to reconnect. After a disconnection it opens the port again, and tracking resumes if the same
 * transmitter answers.
 *
 * VX_SDK_FAILED: the port cannot be opened, the glove is silent, or it is another glove.
 */
VX_SDK_API int32_t vx_sdk_query_device_info(vx_sdk_handle* handle, vx_sdk_device_info* out);

/* ---- Frames ------------------------------------------------------------------------------------------------- */

/**
 * Solves the hand pose from the newest sample; never waits for one. Without a new sample `out` is the previous frame
 * again, with the status VX_SDK_FRAME_UNCHANGED. Samples that arrive between two polls are skipped. Until the first
 * sample `out` holds no pose: its time stamp is 0, and so is every position and every quaternion but the palm's.
 *
 * A glove that stops sending while its port stays open is not reported: the polls go on returning VX_SDK_OK with
 * VX_SDK_FRAME_UNCHANGED. Watch the time stamp; new samples come every 8.3 ms.
 *
 * VX_SDK_FAILED: the port failed or was closed, as when the glove is unplugged; see vx_sdk_query_device_info.
 */
VX_SDK_API int32_t vx_sdk_poll(vx_sdk_handle* handle, vx_sdk_hand_frame* out);

/**
 * The tracked coils of the newest sample, without solving the hand. A sample is new to only one of the two polls.
 *
 * VX_SDK_FAILED: the glove is disconnected.
 */
VX_SDK_API int32_t vx_sdk_poll_coils(vx_sdk_handle* handle, vx_sdk_coil_frame* out);

/** Per channel, 1 if the last sample polled has a pose for it: measured, held or predicted. All 0 before the first. */
VX_SDK_API int32_t vx_sdk_coil_valid(const vx_sdk_handle* handle, uint8_t out[VX_SDK_CHANNEL_COUNT]);

/**
 * Per channel, 1 during magnetic interference; all 0 before the first sample. A finger's pose is then held, or
 * predicted from its IMU. For that the IMU must have learnt its heading, from a second or two of a slow hand.
 */
VX_SDK_API int32_t vx_sdk_coil_interference(const vx_sdk_handle* handle, uint8_t out[VX_SDK_CHANNEL_COUNT]);

/**
 * Per channel, how well the measured field fitted its pose, from 0 to 1. It is 0 during interference. It is 1
 * for a channel that is absent, not yet found or tracked without an IMU, so look at vx_sdk_coil_valid first.
 *
 * VX_SDK_WRONG_STATE: no sample has been polled yet.
 */
VX_SDK_API int32_t vx_sdk_coil_confidence(const vx_sdk_handle* handle, float out[VX_SDK_CHANNEL_COUNT]);

/**
 * The last frame of vx_sdk_poll, relative to the wrist module, so that the bending of the wrist shows.
 *
 * The hand calibration carries the module into the palm's frame as it carries the finger coils, so link 1 is the palm
 * where it stands, a few centimetres from a module worn just behind the wrist. A module that lies square on the
 * forearm gives link 1 about the identity attitude while the wrist is straight.
 *
 * VX_SDK_WRONG_STATE: vx_sdk_poll has had no sample yet, or no call of this one has yet found the wrist tracked.
 * VX_SDK_TRACKER_FAILED: the hand tracker could not place the forearm.
 */
VX_SDK_API int32_t vx_sdk_forearm_root(vx_sdk_handle* handle, vx_sdk_forearm_frame* out);

/* ---- Settings ----------------------------------------------------------------------------------------------- */

/** Sets a vx_sdk_mag_guard. VX_SDK_INVALID: no such mode. */
VX_SDK_API int32_t vx_sdk_set_mag_guard(vx_sdk_handle* handle, uint32_t mode);
VX_SDK_API int32_t vx_sdk_get_mag_guard(const vx_sdk_handle* handle, uint32_t* out);

/**
 * With pinch handling on, the tips of the thumb and a finger that come close are drawn together: a gap of 4 mm
 * between thumb and index finger shows as under 2. It is off at the start. The setting outlasts a calibration.
 *
 * VX_SDK_TRACKER_FAILED: the tracker refused; the setting is as it was.
 */
VX_SDK_API int32_t vx_sdk_set_pinch_enabled(vx_sdk_handle* handle, int32_t on);
VX_SDK_API int32_t vx_sdk_get_pinch_enabled(const vx_sdk_handle* handle, int32_t* out);

/**
 * Sends the first two open gloves a synchronisation pulse once a second. For the whole process; off at the start.
 * The first pulse that goes to two gloves reports the gap between them on standard error.
 */
VX_SDK_API void vx_sdk_set_pr_pulse(int32_t on);

/* ---- Calibration -------------------------------------------------------------------------------------------- */
/*
 * For each of the eight gestures: have the wearer take it up, call vx_sdk_calib_start, keep polling until the five
 * finger coils are tracked (vx_sdk_coil_valid) and then for the suggested time, and call vx_sdk_calib_stop. Only
 * samples that a poll takes are recorded, so poll at least 120 times a second. A recording begins with the first
 * sample in which the five finger coils, their IMUs and the transmitter's attitude are all tracked, so it can be
 * started straight after vx_sdk_create, while the coils are still being found. A gesture can be recorded again. Then
 * call vx_sdk_calib_solve.
 */

/** How long to record a vx_sdk_gesture; 0 for any other number. */
VX_SDK_API double vx_sdk_calib_suggested_seconds(int32_t gesture);

/**
 * Starts recording a gesture.
 *
 * VX_SDK_INVALID: no such gesture. VX_SDK_WRONG_STATE: a gesture is being recorded.
 * VX_SDK_FAILED: the hand profile could not be written where it is to go, so that a calibration could not be stored:
 * its folder is missing, is not this user's own or may be written by others, or this user may not write in it; or
 * the recordings' folder sdk_calib in the parameter directory is not this user's own or may be written by others.
 * Nothing is recorded. VX_SDK_VERBOSE=1 tells the folder and the system's reason.
 */
VX_SDK_API int32_t vx_sdk_calib_start(vx_sdk_handle* handle, int32_t gesture);

/**
 * Ends the recording and stores it in the parameter directory.
 *
 * VX_SDK_WRONG_STATE: nothing is being recorded.
 * VX_SDK_FAILED: no sample with all of them tracked was polled, or the file could not be written. An earlier
 * recording of the gesture stays.
 */
VX_SDK_API int32_t vx_sdk_calib_stop(vx_sdk_handle* handle);

/**
 * Fits the wearer's hand to the recordings, writes the hand profile and tracks with it from the next poll. Takes
 * a few seconds. The profile written is whichever of these meets the recorded coils best, each judged on recorded
 * frames that the last joint fits did not use: the hand fitted stage by stage ("staged"); that hand fitted again as a
 * whole, its bones, knuckles and transmitter position and, with the pinches, the coils' biases and offsets together
 * ("refined"); the default calibration with only its finger bones fitted, its placement, coils and biases as the
 * glove describes them ("default_bones"); the default calibration ("default"); and the profile from before
 * ("previous"). A wearer whom the default, or the profile already there, fits best keeps it, and the call still
 * succeeds, since recording again would not change the outcome. With VX_SDK_VERBOSE=1 a success logs the profile file,
 * the hand, which hand was kept and every hand's score, lower being better; and each of the two joint fits that gave no
 * hand, which then takes no part, with the hand that was kept. After any failure the profile and the tracking are as
 * they were.
 *
 * VX_SDK_WRONG_STATE: a gesture is being recorded, or this handle has not recorded all eight, or a file is gone.
 * VX_SDK_STAGE_FAILED: a recording is unusable: a shaky hand, a fist not closed, a misplaced transmitter. Recording
 * that gesture again may help. With VX_SDK_VERBOSE=1 the failed stage, its gestures and the reason are logged.
 * VX_SDK_TRACKER_FAILED: the fitted hand cannot be tracked.
 * VX_SDK_FAILED: the profile could not be written, the recordings' folder sdk_calib is there but is not this user's own
 * or may be written by others, or the calibration engine could not be set up.
 */
VX_SDK_API int32_t vx_sdk_calib_solve(vx_sdk_handle* handle);

/* ---- The records' layout is part of the interface: a compiler that lays them out otherwise stops here. -------- */

#define VX_SDK_SIZE(type, size) typedef char type##_size_check[sizeof(type) == (size) ? 1 : -1]
#define VX_SDK_OFFSET(type, field, offset) \
  typedef char type##_##field##_check[offsetof(type, field) == (offset) ? 1 : -1]

VX_SDK_SIZE(vx_sdk_config, 32);
VX_SDK_OFFSET(vx_sdk_config, baud, 8);
VX_SDK_OFFSET(vx_sdk_config, hand, 12);
VX_SDK_OFFSET(vx_sdk_config, hand_profile_path, 16);
VX_SDK_OFFSET(vx_sdk_config, param_dir, 24);

VX_SDK_SIZE(vx_sdk_hand_frame, 608);
VX_SDK_OFFSET(vx_sdk_hand_frame, device_seq, 8);
VX_SDK_OFFSET(vx_sdk_hand_frame, status, 12);
VX_SDK_OFFSET(vx_sdk_hand_frame, position, 16);
VX_SDK_OFFSET(vx_sdk_hand_frame, orientation, 268);

VX_SDK_SIZE(vx_sdk_forearm_frame, 640);
VX_SDK_OFFSET(vx_sdk_forearm_frame, forearm_valid, 16);
VX_SDK_OFFSET(vx_sdk_forearm_frame, position, 20);
VX_SDK_OFFSET(vx_sdk_forearm_frame, orientation, 284);

VX_SDK_SIZE(vx_sdk_coil_block, 56);
VX_SDK_OFFSET(vx_sdk_coil_block, orientation, 12);
VX_SDK_OFFSET(vx_sdk_coil_block, acc, 28);
VX_SDK_OFFSET(vx_sdk_coil_block, gyro, 40);
VX_SDK_OFFSET(vx_sdk_coil_block, valid, 52);

VX_SDK_SIZE(vx_sdk_coil_frame, 392);
VX_SDK_OFFSET(vx_sdk_coil_frame, magic, 8);
VX_SDK_OFFSET(vx_sdk_coil_frame, format_version, 12);
VX_SDK_OFFSET(vx_sdk_coil_frame, hand, 13);
VX_SDK_OFFSET(vx_sdk_coil_frame, device_seq, 16);
VX_SDK_OFFSET(vx_sdk_coil_frame, timestamp_ns, 20);
VX_SDK_OFFSET(vx_sdk_coil_frame, axis_tag, 28);
VX_SDK_OFFSET(vx_sdk_coil_frame, coils, 32);
VX_SDK_OFFSET(vx_sdk_coil_frame, tx_acc, 368);
VX_SDK_OFFSET(vx_sdk_coil_frame, tx_gyro, 380);

VX_SDK_SIZE(vx_sdk_device_info, 244);
VX_SDK_OFFSET(vx_sdk_device_info, rx_serial, 16);
VX_SDK_OFFSET(vx_sdk_device_info, tx_serial, 88);
VX_SDK_OFFSET(vx_sdk_device_info, channel_word_a, 100);
VX_SDK_OFFSET(vx_sdk_device_info, channel_word_b, 124);
VX_SDK_OFFSET(vx_sdk_device_info, channel_half, 148);
VX_SDK_OFFSET(vx_sdk_device_info, extra_bytes, 160);
VX_SDK_OFFSET(vx_sdk_device_info, channel_word_c, 180);
VX_SDK_OFFSET(vx_sdk_device_info, unit_word, 204);
VX_SDK_OFFSET(vx_sdk_device_info, calib_flag, 232);
VX_SDK_OFFSET(vx_sdk_device_info, tail_bytes, 238);
VX_SDK_OFFSET(vx_sdk_device_info, hand_type, 240);

#undef VX_SDK_SIZE
#undef VX_SDK_OFFSET

#ifdef __cplusplus
}
#endif

#endif /* VX_SDK_H */
