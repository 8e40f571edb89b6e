// Hands, fingers and channels. The order is the same everywhere: thumb, index, middle, ring, little, and then, where
// there is a sixth channel, the wrist module.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vx {

enum class Hand { kLeft, kRight };

inline constexpr int kThumb = 0;
inline constexpr int kIndex = 1;
inline constexpr int kMiddle = 2;
inline constexpr int kRing = 3;
inline constexpr int kLittle = 4;
inline constexpr int kWrist = 5;

inline constexpr int kFingerCount = 5;
inline constexpr int kChannelCount = 6;

template <typename T>
using PerFinger = std::array<T, kFingerCount>;
template <typename T>
using PerChannel = std::array<T, kChannelCount>;

inline constexpr PerFinger<std::string_view> kFingerNames = {"thumb", "index", "middle", "ring", "little"};

/// "left" or "right".
constexpr std::string_view hand_name(Hand hand) { return hand == Hand::kLeft ? "left" : "right"; }

/// The hand that is named exactly "left" or "right".
std::optional<Hand> hand_from_name(std::string_view name);

/// The finger of that name, in any letter case and with blanks around it. "pinky" is the little finger.
std::optional<int> finger_index_from_name(std::string_view name);

}  // namespace vx
