#include "magsensor/runtime/calibration_selection.h"

#include "base/text.h"
#include "magsensor/field/calibration_files.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<fs::path> unified_transmitter_file(const fs::path& directory) {
  const fs::path path = directory / "unified_gold.csv";
  return fs::exists(path) ? std::optional(path) : std::nullopt;
}

void select_file(const fs::path& path, const std::optional<fs::path>& tx_path, CalibrationSelection& selection) {
  if (const std::optional<int> channel = channel_index_from_filename(path)) {
    selection[*channel] = tx_path ? ChannelSource{SelectionKind::kDecoupled, path, *tx_path}
                                  : ChannelSource{SelectionKind::kJointCsv, path};
  }
}

/// `wanted` is given the lower-cased name of each regular file.
CalibrationSelection select_files(const fs::path& directory, const std::optional<fs::path>& tx_path,
                                  bool (*wanted)(std::string_view)) {
  CalibrationSelection selection;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file() && wanted(vx::to_lower(entry.path().filename().string())))
      select_file(entry.path(), tx_path, selection);
  }
  return selection;
}

CalibrationSelection select_from_directory(const fs::path& directory) {
  return select_files(directory, unified_transmitter_file(directory),
                      [](std::string_view name) { return contains(name, ".csv"); });
}

CalibrationSelection select_from_csv(const fs::path& path) {
  const fs::path directory = path.parent_path();
  CalibrationSelection selection;
  if (channel_index_from_filename(path)) {
    select_file(path, unified_transmitter_file(directory), selection);
  } else if (contains(vx::to_lower(path.stem().string()), "gold") && fs::is_directory(directory)) {
    selection = select_files(directory, path, [](std::string_view name) { return name.starts_with("rx_"); });
  }
  return selection;
}

CalibrationSelection select_from_bundle(const fs::path& path) {
  CalibrationSelection selection;
  try {
    for (const std::string& line : split_lines(read_mpb1_text(path))) {
      // The loader's own rule, so that no channel is selected whose section cannot then be found.
      const std::optional<int> channel = section_channel(line);
      if (channel && *channel < vx::kChannelCount)
        selection[*channel] = ChannelSource{SelectionKind::kJointBundle, path};
    }
  } catch (const std::runtime_error&) {
    return {};  // Unreadable, or not enciphered: no bundle.
  }
  return selection;
}

}  // namespace

CalibrationSelection select_calibration(const fs::path& path) {
  if (path.empty() || !fs::exists(path)) return {};
  if (fs::is_directory(path)) return select_from_directory(path);
  const std::string extension = vx::to_lower(path.extension().string());
  if (extension == ".param") return select_from_bundle(path);
  if (extension == ".csv") return select_from_csv(path);
  return {};
}

}  // namespace velmora_magsensor
