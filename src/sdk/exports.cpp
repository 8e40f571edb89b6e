// The C interface. An export checks its arguments, calls the handle, and lets no exception out.
#include <algorithm>
#include <array>
#include <type_traits>

#include "base/log.h"
#include "calib/staged_calib.h"
#include "sdk/handle.h"
#include "sdk/output_records.h"
#include "vx_sdk.h"

namespace {

constexpr const char* kMagposeVersion = "1.1.4";
constexpr const char* kHostLibVersion = "1.1.3";
constexpr const char* kHostLibBuildTime = "2026-10-10 18:04:26";
// The answer when there is no handle, no port name, no hand found or an exception.
constexpr int32_t kNoHand = -1;

// Runs `call` and returns its result, or logs an exception and returns `on_exception`. The type
// comes from `call` alone, so a plain `nullptr` converts to the handle's pointer type. An
// exception must not unwind into a C caller.
template <typename Call>
std::invoke_result_t<Call> guarded(std::invoke_result_t<Call> on_exception, Call call) noexcept {
  try {
    return call();
  } catch (...) {
    vx::log_current_exception({});  // The library itself: the prefix says so.
    return on_exception;
  }
}

/// One field of each coil of the last frame polled; zero before the first.
template <typename Out, typename Field>
void copy_coil_field(const vx_sdk_handle& handle, Field vx::MagBridgeCoil::*field, Out* out) {
  // `out` must have room for one value per channel. Each value is converted from the field's type
  // to that of the caller's array.
  const auto& frame = handle.last_frame();
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    out[channel] = frame ? frame->coils[channel].*field : Field{};
  }
}

}  // namespace

int32_t vx_sdk_abi_version() { return VX_SDK_ABI_VERSION; }

const char* vx_sdk_version() { return VX_SDK_VERSION; }

const char* vx_sdk_magpose_version() { return kMagposeVersion; }

// Fills six entries in a fixed order: the SDK, the pose library, the host library with its build
// time, and the staged calibration with its build time. The strings are static, so the caller must
// not free them. A null array is ignored.
void vx_sdk_host_versions(const char* versions[6]) {
  constexpr std::array kVersions = {VX_SDK_VERSION,
                                    kMagposeVersion,
                                    kHostLibVersion,
                                    kHostLibBuildTime,
                                    vx_calib::staged_calib_version(),
                                    vx_calib::staged_calib_build_time()};
  if (versions) std::ranges::copy(kVersions, versions);
}

vx_sdk_handle* vx_sdk_create(const vx_sdk_config* config) {
  if (!config) {
    vx::verbose_log("config: is null\n");
    return nullptr;
  }
  // `release` passes ownership to the caller, who ends it with `vx_sdk_destroy`. An exception
  // during creation gives null as well.
  return guarded(nullptr, [&] { return vx_sdk_handle::create(*config).release(); });
}

// Null is allowed, as `delete` does nothing with it.
void vx_sdk_destroy(vx_sdk_handle* handle) { delete handle; }

int32_t vx_sdk_probe_hand(const char* port, int32_t baud) {
  // An empty name is treated like a null one, and no port is opened for either.
  if (!port || *port == '\0') return kNoHand;
  return guarded(kNoHand, [&]() -> int32_t {
    const auto hand = vx::probe_hand(port, baud);
    return hand ? vx::hand_code(*hand) : kNoHand;
  });
}

int32_t vx_sdk_hand(const vx_sdk_handle* handle) { return handle ? vx::hand_code(handle->hand()) : kNoHand; }

int32_t vx_sdk_query_device_info(vx_sdk_handle* handle, vx_sdk_device_info* out) {
  if (!handle || !out) return VX_SDK_INVALID;
  return guarded(VX_SDK_FAILED, [&] { return handle->query_device_info(*out); });
}

// `VX_SDK_INVALID` means that a pointer was null and the handle was not touched. Otherwise the
// handle's own code is returned, or `VX_SDK_FAILED` if it threw.
int32_t vx_sdk_poll(vx_sdk_handle* handle, vx_sdk_hand_frame* out) {
  if (!handle || !out) return VX_SDK_INVALID;
  return guarded(VX_SDK_FAILED, [&] { return handle->poll(*out); });
}

int32_t vx_sdk_poll_coils(vx_sdk_handle* handle, vx_sdk_coil_frame* out) {
  if (!handle || !out) return VX_SDK_INVALID;
  return guarded(VX_SDK_FAILED, [&] { return handle->poll_coils(*out); });
}

// Before the first poll this succeeds with all zeros, so every coil reads as not valid.
int32_t vx_sdk_coil_valid(const vx_sdk_handle* handle, uint8_t out[VX_SDK_CHANNEL_COUNT]) {
  if (!handle || !out) return VX_SDK_INVALID;
  copy_coil_field(*handle, &vx::MagBridgeCoil::valid, out);
  return VX_SDK_OK;
}

int32_t vx_sdk_coil_interference(const vx_sdk_handle* handle, uint8_t out[VX_SDK_CHANNEL_COUNT]) {
  if (!handle || !out) return VX_SDK_INVALID;
  copy_coil_field(*handle, &vx::MagBridgeCoil::interference, out);
  return VX_SDK_OK;
}

int32_t vx_sdk_coil_confidence(const vx_sdk_handle* handle, float out[VX_SDK_CHANNEL_COUNT]) {
  if (!handle || !out) return VX_SDK_INVALID;
  // Unlike the two flags above, a missing frame is reported here, because a confidence of zero is
  // also a real value: it is what a disturbed coil gets.
  if (!handle->last_frame()) return VX_SDK_WRONG_STATE;
  copy_coil_field(*handle, &vx::MagBridgeCoil::confidence, out);
  return VX_SDK_OK;
}

int32_t vx_sdk_forearm_root(vx_sdk_handle* handle, vx_sdk_forearm_frame* out) {
  if (!handle || !out) return VX_SDK_INVALID;
  // An exception has its own code here, which tells a tracker failure from a failed poll.
  return guarded(VX_SDK_TRACKER_FAILED, [&] { return handle->tracking().compute_forearm_root(*out); });
}

int32_t vx_sdk_set_mag_guard(vx_sdk_handle* handle, uint32_t mode) {
  // `mode` is unsigned, so the upper bound is the only test needed before the cast to the enum.
  if (!handle || mode > VX_SDK_GUARD_STRICT) return VX_SDK_INVALID;
  handle->set_mag_guard(static_cast<vx_sdk_mag_guard>(mode));
  return VX_SDK_OK;
}

int32_t vx_sdk_get_mag_guard(const vx_sdk_handle* handle, uint32_t* out) {
  if (!handle || !out) return VX_SDK_INVALID;
  *out = handle->mag_guard();
  return VX_SDK_OK;
}

int32_t vx_sdk_set_pinch_enabled(vx_sdk_handle* handle, int32_t on) {
  if (!handle) return VX_SDK_INVALID;
  // Any value but zero switches it on; the getter below answers with exactly 1 or 0.
  return handle->tracking().set_pinch_enabled(on != 0) ? VX_SDK_OK : VX_SDK_TRACKER_FAILED;
}

int32_t vx_sdk_get_pinch_enabled(const vx_sdk_handle* handle, int32_t* out) {
  if (!handle || !out) return VX_SDK_INVALID;
  *out = handle->tracking().pinch_enabled() ? 1 : 0;
  return VX_SDK_OK;
}

// Takes no handle, so the switch is not tied to one glove and can be set before any handle exists.
void vx_sdk_set_pr_pulse(int32_t on) { vx::pr_pulse_registry().set_enabled(on != 0); }

double vx_sdk_calib_suggested_seconds(int32_t gesture) {
  const auto known = vx_calib::gesture_from_id(gesture);
  // An unknown gesture gives 0.0, as there is no error code in the return type.
  return known ? vx_calib::suggested_seconds(*known) : 0.0;
}

int32_t vx_sdk_calib_start(vx_sdk_handle* handle, int32_t gesture) {
  const auto known = vx_calib::gesture_from_id(gesture);
  // An unknown gesture and a null handle give the same code, before the handle is used.
  if (!handle || !known) return VX_SDK_INVALID;
  return guarded(VX_SDK_FAILED, [&] { return handle->calib_start(*known); });
}

int32_t vx_sdk_calib_stop(vx_sdk_handle* handle) {
  if (!handle) return VX_SDK_INVALID;
  return guarded(VX_SDK_FAILED, [&] { return handle->calib_stop(); });
}

int32_t vx_sdk_calib_solve(vx_sdk_handle* handle) {
  if (!handle) return VX_SDK_INVALID;
  // The handle's own result passes through unchanged; only an exception is replaced by
  // `VX_SDK_FAILED`.
  return guarded(VX_SDK_FAILED, [&] { return handle->calib_solve(); });
}
