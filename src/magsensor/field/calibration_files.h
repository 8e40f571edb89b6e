// Calibration files: plain text, or "MPB1" followed by the enciphered text.
//
// An enciphered file can be a joint bundle, with the lines of channel c between "CHANNEL c" and "END_CHANNEL".
// Unless it says otherwise, a reader throws `std::runtime_error` when a file cannot be read or lacks what is asked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "magsensor/field/channel_model.h"

namespace velmora_magsensor {

inline constexpr std::string_view kMpb1Magic = "MPB1";

/// Far beyond any calibration, which has a few kilobytes.
inline constexpr size_t kMaxCalibrationFileSize = size_t{16} << 20;

/// Deciphers the body of an "MPB1" file, and enciphers a text into one. The key is the build setting VX_MPB1_KEY.
std::string apply_mpb1_key_stream(std::string_view text);

/// Empty when the file cannot be read.
std::optional<std::string> read_calibration_bytes(const std::filesystem::path& path);

/// A calibration file as it was read. The loaders below take it as it is, and never go back to the path.
using CalibrationFile = vx::FileContent;

/// Through a checked walk of the file's folder, as `read_calibration_bytes`.
CalibrationFile read_calibration_file(const std::filesystem::path& path);

/// False also for a file that cannot be read.
bool is_mpb1_file(const std::filesystem::path& path);

std::string read_mpb1_text(const std::filesystem::path& path);

/// The lines as they stand in the file.
CalibrationLines read_text_lines(const std::filesystem::path& path);

/// The lines of a file of either form.
CalibrationLines read_calibration_lines(const std::filesystem::path& path);
CalibrationLines calibration_lines(const CalibrationFile& file);

/// The lines as they stand in the file, not deciphered.
CalibrationLines plain_lines(const CalibrationFile& file);

/// How the first line of a bundle's section begins.
constexpr std::string_view channel_section_marker() { return "CHANNEL "; }

/// The channel whose section the line opens: the marker and a single digit, and nothing else on the line.
std::optional<int> section_channel(std::string_view line);

bool has_channel_sections(std::string_view text);

/// From the channel's section if the file is a joint bundle, else from the whole file.
ChannelModelParams load_channel_model(const std::filesystem::path& path, int channel);
ChannelModelParams load_channel_model(const CalibrationFile& file, int channel);

/// The deciphered text of an "MPB1" file; empty for a file of the plain form, or one that could not be read.
std::optional<std::string> mpb1_text(const CalibrationFile& file);

/// The single digit 0 to 5 that ends the name before its extension, as in "calib_parameters_3.csv" or "rx_4.param".
std::optional<int> channel_index_from_filename(const std::filesystem::path& path);

}  // namespace velmora_magsensor
