/*
 * Turns one path into a selection by channel, with the file contents already read into it. The
 * directory and csv branches meet in `select_file`, where the presence of a transmitter's file
 * decides between a decoupled and a joint source. A bundle is deciphered first and then searched
 * for section lines. Channels that nothing matches stay empty.
 */
#include "magsensor/runtime/calibration_selection.h"

#include "base/text.h"
#include "magsensor/field/calibration_files.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<CalibrationFile> unified_transmitter_file(const fs::path& directory) {
  const fs::path path = directory / "unified_gold.csv";
  return fs::exists(path) ? std::optional(read_calibration_file(path)) : std::nullopt;
}

// Passes over a name without a channel index. A later file for the same channel replaces an
// earlier one.
void select_file(const fs::path& path, const std::optional<CalibrationFile>& transmitter,
                 CalibrationSelection& selection) {
  if (const std::optional<int> channel = channel_index_from_filename(path)) {
    selection[*channel] = transmitter
                              ? ChannelSource{SelectionKind::kDecoupled, read_calibration_file(path), *transmitter}
                              : ChannelSource{SelectionKind::kJointCsv, read_calibration_file(path)};
  }
}

/// `wanted` is given the lower-cased name of each regular file.
CalibrationSelection select_files(const fs::path& directory, const std::optional<CalibrationFile>& transmitter,
                                  bool (*wanted)(std::string_view)) {
  CalibrationSelection selection;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file() && wanted(vx::to_lower(entry.path().filename().string())))
      select_file(entry.path(), transmitter, selection);
  }
  return selection;
}

CalibrationSelection select_from_directory(const fs::path& directory) {
  // The name need only contain ".csv", so "rx_1.csv.bak" passes here too and
  // `channel_index_from_filename` has the last word.
  return select_files(directory, unified_transmitter_file(directory),
                      [](std::string_view name) { return contains(name, ".csv"); });
}

CalibrationSelection select_from_csv(const fs::path& path) {
  const fs::path directory = path.parent_path();
  CalibrationSelection selection;
  // The index is tested before "gold", so a name that has both counts as a single channel's file
  // and not as the transmitter's.
  if (channel_index_from_filename(path)) {
    select_file(path, unified_transmitter_file(directory), selection);
  } else if (contains(vx::to_lower(path.stem().string()), "gold") && fs::is_directory(directory)) {
    selection = select_files(directory, read_calibration_file(path),
                             [](std::string_view name) { return name.starts_with("rx_"); });
  }
  return selection;
}

CalibrationSelection select_from_bundle(const fs::path& path) {
  const CalibrationFile bundle = read_calibration_file(path);
  const std::optional<std::string> text = mpb1_text(bundle);
  if (!text) return {};  // Unreadable, or not enciphered: no bundle.
  CalibrationSelection selection;
  for (const std::string& line : split_lines(*text)) {
    // The loader's own rule, so that no channel is selected whose section cannot then be found.
    const std::optional<int> channel = section_channel(line);
    // The bound keeps a section number that is too high from indexing past the channels. The whole
    // bundle goes to every channel selected here, and `load_model` picks the section by channel
    // number.
    if (channel && *channel < vx::kChannelCount)
      selection[*channel] = ChannelSource{SelectionKind::kJointBundle, bundle};
  }
  return selection;
}

}  // namespace

CalibrationSelection select_calibration(const fs::path& path) {
  if (path.empty() || !fs::exists(path)) return {};
  // Tested before the extension, so a folder whose name ends in ".csv" is scanned as a folder.
  if (fs::is_directory(path)) return select_from_directory(path);
  const std::string extension = vx::to_lower(path.extension().string());
  if (extension == ".param") return select_from_bundle(path);
  if (extension == ".csv") return select_from_csv(path);
  return {};
}

}  // namespace velmora_magsensor
