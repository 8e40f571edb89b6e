// Works out from a single path which files serve which channel. Names are matched in any letter case.
//
//   a directory            its csv files that end in a channel's digit
//   such a csv file        that channel alone
//   a csv file with "gold" the transmitter's; the files beside it that begin with "rx_" are the receivers'
//   a ".param" bundle      the channels that it has sections for
//
// In the first two cases the files hold whole models, unless "unified_gold.csv" lies beside them as the transmitter's.
#pragma once

#include "magsensor/runtime/channel_source.h"

namespace velmora_magsensor {

/// Selects nothing for any other path. Throws `std::filesystem::filesystem_error` when it cannot be examined.
CalibrationSelection select_calibration(const std::filesystem::path& path);

}  // namespace velmora_magsensor
