#pragma once

#include <string_view>

namespace vx_calib {

/// The sentence that tells the wearer what to do about a failure. It is chosen by words in the failure's English text,
/// so the texts of the readers and stages must keep those words.
std::string_view calib_user_message(std::string_view error_text);

/// One of those sentences in English, for the developer's log; empty for any other text.
std::string_view calib_message_in_english(std::string_view user_message);

}  // namespace vx_calib
