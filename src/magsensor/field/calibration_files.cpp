/*
 * Reads calibration data that is either plain text or enciphered behind the MPB1 magic, and turns
 * it into lines or into the model of one channel. A file that could not be read is carried along
 * as a path without content, and the exception comes only when a caller needs the content.
 * Functions given a path read the file anew on each call, whereas those given a loaded file keep
 * working on the same bytes.
 */
#include "magsensor/field/calibration_files.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "base/checked_folder.h"
#include "base/fingers.h"
#include "base/log.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;

/// The djb2 hash of the key. It is taken by the compiler, so the key's text is not in the library.
consteval uint32_t key_stream_seed(std::string_view key) {
  uint32_t hash = 5381;
  for (const char c : key) hash = hash * 33 + static_cast<uint8_t>(c);
  // Zero must not be the seed: xorshift maps zero to zero, and the key stream would then leave the
  // text unchanged.
  return hash != 0 ? hash : 0x9E3779B9;
}

/// Never makes zero of a state that is not zero.
uint32_t xorshift32(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  return x ^ (x << 5);
}

CalibrationLines channel_section(const CalibrationLines& lines, int channel) {
  const auto first =
      std::ranges::find_if(lines, [channel](const std::string& line) { return section_channel(line) == channel; });
  // Searching from the marker passes over the ends of earlier sections. For an absent channel the
  // search starts at the end of the lines, so it throws just as a missing end line does.
  const auto last = std::find(first, lines.end(), "END_CHANNEL");
  if (last == lines.end())
    throw std::runtime_error(fmt::format("Channel {} not found in calibration bundle.", channel));
  return {first + 1, last};
}

/// What the file held, whichever form it has.
const std::string& content_of(const CalibrationFile& file) {
  if (!file.content) throw std::runtime_error("Cannot open calibration file: " + file.path.native());
  return *file.content;
}

// The content must already be known to start with the magic. The key stream begins at the byte
// after it.
std::string deciphered(std::string_view content) { return apply_mpb1_key_stream(content.substr(kMpb1Magic.size())); }

}  // namespace

// An XOR stream is its own inverse, so the same call enciphers and deciphers. It restarts from the
// seed each time, so a text must be passed whole, not in pieces.
std::string apply_mpb1_key_stream(std::string_view text) {
  std::string result(text);
  uint32_t state = key_stream_seed(VX_MPB1_KEY);
  for (size_t i = 0; i < result.size(); ++i) {
    // Each state serves four bytes, lowest byte first: byte 5 takes bits 8 to 15 of the second
    // state. The seed itself is never used as a state.
    if (i % 4 == 0) state = xorshift32(state);
    result[i] = static_cast<char>(static_cast<uint8_t>(result[i]) ^ (state >> (8 * (i % 4))));
  }
  return result;
}

std::optional<std::string> read_calibration_bytes(const fs::path& path) {
  // What the glove's model is made of: only from a file that no one else could have changed or put there.
  vx::Result<std::string> content = vx::read_checked_file(path, kMaxCalibrationFileSize);
  if (!content) {
    // Callers see only an empty result; the reason for the refusal goes to the log alone.
    vx::verbose_log("calibration file refused: {}\n", content.error());
    return std::nullopt;
  }
  return *std::move(content);
}

CalibrationFile read_calibration_file(const fs::path& path) { return {path, read_calibration_bytes(path)}; }

// A file that cannot be read counts as not being MPB1.
bool is_mpb1_file(const fs::path& path) {
  const auto content = read_calibration_bytes(path);
  return content && content->starts_with(kMpb1Magic);
}

std::string read_mpb1_text(const fs::path& path) {
  const auto content = read_calibration_bytes(path);
  if (!content) throw std::runtime_error("Cannot open bundle: " + path.native());
  if (!content->starts_with(kMpb1Magic)) throw std::runtime_error("Missing MPB1 magic header: " + path.native());
  return deciphered(*content);
}

CalibrationLines read_text_lines(const fs::path& path) { return plain_lines(read_calibration_file(path)); }

// Splits the bytes as they stand, without deciphering an MPB1 file.
CalibrationLines plain_lines(const CalibrationFile& file) { return split_lines(content_of(file)); }

CalibrationLines read_calibration_lines(const fs::path& path) { return calibration_lines(read_calibration_file(path)); }

CalibrationLines calibration_lines(const CalibrationFile& file) {
  const std::string& content = content_of(file);
  return split_lines(content.starts_with(kMpb1Magic) ? deciphered(content) : content);
}

std::optional<std::string> mpb1_text(const CalibrationFile& file) {
  if (!file.content || !file.content->starts_with(kMpb1Magic)) return std::nullopt;
  return deciphered(*file.content);
}

std::optional<int> section_channel(std::string_view line) {
  // Exactly one character may follow the marker: a 3 gives channel 3, while 12 or a trailing space
  // gives none.
  if (!line.starts_with(channel_section_marker()) || line.size() != channel_section_marker().size() + 1)
    return std::nullopt;
  const char digit = line.back();
  return digit >= '0' && digit <= '9' ? std::optional(digit - '0') : std::nullopt;
}

bool has_channel_sections(std::string_view text) {
  // Looks only at how a line starts, so a marker with a malformed number still counts. Asking for
  // a channel then fails instead of parsing the whole text as one model.
  return std::ranges::any_of(split_lines(text),
                             [](const std::string& line) { return line.starts_with(channel_section_marker()); });
}

ChannelModelParams load_channel_model(const fs::path& path, int channel) {
  return load_channel_model(read_calibration_file(path), channel);
}

ChannelModelParams load_channel_model(const CalibrationFile& file, int channel) {
  const std::string& content = content_of(file);
  // A plain file describes a single model, so the channel is ignored.
  if (!content.starts_with(kMpb1Magic)) return parse_channel_model(split_lines(content));
  const std::string text = deciphered(content);
  const CalibrationLines lines = split_lines(text);
  return parse_channel_model(has_channel_sections(text) ? channel_section(lines, channel) : lines);
}

std::optional<int> channel_index_from_filename(const fs::path& path) {
  const std::string stem = path.stem();
  // Takes the digits that end the stem: "coil_3" gives "3", and "coil_12" gives "12", which is
  // refused for its length. A stem of digits alone works too, since npos + 1 wraps to 0.
  const std::string digits = stem.substr(stem.find_last_not_of("0123456789") + 1);
  if (digits.size() != 1 || digits[0] - '0' >= vx::kChannelCount) return std::nullopt;
  return digits[0] - '0';
}

}  // namespace velmora_magsensor
