/*
 * Looks names up among the strings that fingers.h itself defines; an unknown name gives nothing.
 */
#include "base/fingers.h"

#include "base/text.h"

namespace vx {

std::optional<Hand> hand_from_name(std::string_view name) {
  for (const Hand hand : {Hand::kLeft, Hand::kRight}) {
    if (name == hand_name(hand)) return hand;
  }
  return std::nullopt;
}

std::optional<int> finger_index_from_name(std::string_view name) {
  const std::string plain = trim_lower(name);
  // `kFingerNames` has only "little" for this finger, so the loop would miss it.
  if (plain == "pinky") return kLittle;
  for (int finger = 0; finger < kFingerCount; ++finger) {
    if (plain == kFingerNames[finger]) return finger;
  }
  return std::nullopt;
}

}  // namespace vx
