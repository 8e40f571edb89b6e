// The eight gestures of the guided calibration.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vx_calib {

/// The values are the ids of the C interface, and the `phase_id` of a recording's frames.
enum class CalibGesture {
  kOpenStatic = 1,
  kFistStatic,
  kRepeatedFist,
  kThumbMotion,
  kPinchThumbIndex,
  kPinchThumbMiddle,
  kPinchThumbRing,
  kPinchThumbPinky,
};

inline constexpr int kGestureCount = 8;

inline constexpr std::array<CalibGesture, kGestureCount> kGestures = {
    CalibGesture::kOpenStatic,     CalibGesture::kFistStatic,      CalibGesture::kRepeatedFist,
    CalibGesture::kThumbMotion,    CalibGesture::kPinchThumbIndex, CalibGesture::kPinchThumbMiddle,
    CalibGesture::kPinchThumbRing, CalibGesture::kPinchThumbPinky};

template <typename T>
struct PerGesture : std::array<T, kGestureCount> {
  constexpr T& operator[](CalibGesture gesture) { return this->at(static_cast<size_t>(gesture) - 1); }
  constexpr const T& operator[](CalibGesture gesture) const { return this->at(static_cast<size_t>(gesture) - 1); }
};

/// Where each gesture's archive lies; empty for one that has not been recorded.
using GesturePaths = PerGesture<std::filesystem::path>;

constexpr std::optional<CalibGesture> gesture_from_id(int id) {
  if (id < 1 || id > kGestureCount) return std::nullopt;
  return static_cast<CalibGesture>(id);
}

/// Also the stem of the gesture's archive.
constexpr std::string_view gesture_name(CalibGesture gesture) {
  constexpr PerGesture<std::string_view> kNames = {{"open_static", "fist_static", "repeated_fist", "thumb_motion",
                                                    "pinch_thumb_index", "pinch_thumb_middle", "pinch_thumb_ring",
                                                    "pinch_thumb_pinky"}};
  return kNames[gesture];
}

/// How long the wearer should keep at the gesture.
constexpr double suggested_seconds(CalibGesture gesture) {
  return gesture == CalibGesture::kRepeatedFist || gesture == CalibGesture::kThumbMotion ? 5.0 : 2.0;
}

}  // namespace vx_calib
