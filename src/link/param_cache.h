// The glove's parameter files on disk, so that each module is downloaded once:
//
//   <parameter directory>/<transmitter's serial>/calib_param_dec/<TX or RX>_<module's serial>_<yymmddHHMM>.param
//
// A receiver that names its own file gets that name instead, and is then downloaded at every start.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/checked_folder.h"
#include "link/glove_info.h"
#include "magsensor/field/calibration_files.h"

namespace vx {

inline constexpr std::string_view kParamExtension = ".param";

/// The transmitter's file, then one per receiver channel up to the last that has a file; a gap is empty. Each is what
/// was read from the cache or received from the glove, so that nothing goes back to their paths.
using ParamFiles = std::vector<velmora_magsensor::CalibrationFile>;

/// Finds each module's file in the cache, or downloads and stores it, all inside the folder that was checked; the cache
/// folders are made 0755 and the files 0644, whatever the umask. Empty on failure.
ParamFiles download_glove_params(SerialPort& port, const CheckedFolder& param_folder, const GloveInfo& info);

/// The module's most recently written file that no one else could have written: a regular file, not a link, this
/// user's or root's, and writable by no one else. `prefix` is "TX" or "RX". One that others may have written is set
/// aside in the folder as "<name>.untrusted", which no look-up takes, as the developer's log tells: the glove has the
/// original, which can be downloaded again.
std::optional<std::filesystem::path> find_cached_param(const CheckedFolder& folder, std::string_view prefix,
                                                       std::string_view serial);

}  // namespace vx
