// Where a channel's calibration comes from, and reading it from there.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/fingers.h"
#include "magsensor/field/calibration_files.h"
#include "magsensor/field/channel_model.h"

namespace velmora_magsensor {

enum class SelectionKind {
  kDecoupled,    ///< A receiver's file, to be merged with the transmitter's.
  kJointCsv,     ///< One plain file with the channel's whole model.
  kJointBundle,  ///< A file with a section for each channel.
};

/// As it is called in the loaders' lines.
std::string_view kind_name(SelectionKind kind);

/// The files as they were read when the channel was selected: a load never goes back to their paths.
struct ChannelSource {
  SelectionKind kind;
  CalibrationFile file;
  CalibrationFile transmitter = {};  ///< Only when decoupled.
};

/// Empty for a channel that has no files.
using CalibrationSelection = vx::PerChannel<std::optional<ChannelSource>>;

/// Throws `std::runtime_error` when a file could not be read, or gives a model that nothing can be tracked with. That
/// is what an empty, cut or wrongly deciphered file comes to, since the parser passes over what it does not understand.
ChannelModelParams load_model(const ChannelSource& source, int channel);

}  // namespace velmora_magsensor
