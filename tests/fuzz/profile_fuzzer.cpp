// A profile is accepted only if it is, byte for byte, what the library writes for the text inside.
#include "fuzz/fuzz.h"
#include "ik/hand_profile.h"

void fuzz(vx::ByteView input) {
  if (const auto text = vx_ik::parse_hand_profile(input)) {
    vx_test::require(std::ranges::equal(*vx_ik::serialize_hand_profile(*text), input));
  }
  if (const auto profile = vx_ik::serialize_hand_profile(vx::text_of(input))) {
    vx_test::require(*vx_ik::parse_hand_profile(*profile) == vx::text_of(input));
  }
}
