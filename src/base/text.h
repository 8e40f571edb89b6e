// Text helpers. They know ASCII only, so the host's locale cannot change what they do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx {

inline constexpr std::string_view kBlanks = " \t";
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view trim_front(std::string_view text, std::string_view characters = kWhiteSpace);
std::string_view trim(std::string_view text, std::string_view characters = kWhiteSpace);

std::string to_lower(std::string_view text);

/// Lower case, without the spaces and tabs at both ends.
std::string trim_lower(std::string_view text);

/// The pieces between the separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator);

/// For callers that may or may not want the lines: does nothing when `lines` is null.
void add_line(std::vector<std::string>* lines, std::string line);

}  // namespace vx
