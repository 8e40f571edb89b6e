// Calibration files: plain text, or "MPB1" followed by the enciphered text.
//
// An enciphered file can be a joint bundle, with the lines of channel c between "CHANNEL c" and "END_CHANNEL".
// Unless it says otherwise, a reader throws `std::runtime_error` when a file cannot be read or lacks what is asked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "magsensor/field/channel_model.h"

namespace velmora_magsensor {

inline constexpr std::string_view kMpb1Magic = "MPB1";

/// Deciphers the body of an "MPB1" file, and enciphers a text into one. The key is the build setting VX_MPB1_KEY.
std::string apply_mpb1_key_stream(std::string_view text);

/// Empty when the file cannot be read.
std::optional<std::string> read_calibration_bytes(const std::filesystem::path& path);

/// False also for a file that cannot be read.
bool is_mpb1_file(const std::filesystem::path& path);

std::string read_mpb1_text(const std::filesystem::path& path);

/// The lines as they stand in the file.
CalibrationLines read_text_lines(const std::filesystem::path& path);

/// The lines of a file of either form.
CalibrationLines read_calibration_lines(const std::filesystem::path& path);

/// How the first line of a bundle's section begins.
constexpr std::string_view channel_section_marker() { return "CHANNEL "; }

/// The channel whose section the line opens: the marker and a single digit, and nothing else on the line.
std::optional<int> section_channel(std::string_view line);

bool has_channel_sections(std::string_view text);

/// From the channel's section if the file is a joint bundle, else from the whole file.
ChannelModelParams load_channel_model(const std::filesystem::path& path, int channel);

/// The single digit 0 to 5 that ends the name before its extension, as in "calib_parameters_3.csv" or "rx_4.param".
std::optional<int> channel_index_from_filename(const std::filesystem::path& path);

}  // namespace velmora_magsensor
