/*
 * Trims, lowers and splits text; trimmed texts and pieces are views into the caller's characters,
 * which must outlive them.
 */
#include "base/text.h"

#include <algorithm>

namespace vx {

std::string_view trim_front(std::string_view text, std::string_view characters) {
  // With nothing but trimmed characters the search gives npos; the minimum makes that the text's
  // length, so substr returns an empty view and does not throw.
  return text.substr(std::min(text.find_first_not_of(characters), text.size()));
}

std::string_view trim(std::string_view text, std::string_view characters) {
  text = trim_front(text, characters);
  return text.empty() ? text : text.substr(0, text.find_last_not_of(characters) + 1);
}

std::string to_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string trim_lower(std::string_view text) { return to_lower(trim(text, kBlanks)); }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t end = text.find(separator); end != std::string_view::npos; end = text.find(separator)) {
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  // What follows the last separator is a piece too: "a,,b" gives "a", "" and "b", and an empty
  // text one empty piece.
  pieces.push_back(text);
  return pieces;
}

void add_line(std::vector<std::string>* lines, std::string line) {
  if (lines != nullptr) lines->push_back(std::move(line));
}

}  // namespace vx
