// A glove's parameters as the plain text that it keeps in its memory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/field.h"

namespace vx_sim {

std::string transmitter_text(const TransmitterParams& transmitter);

/// To be merged with the transmitter's text.
std::string receiver_text(const ReceiverParams& receiver);

/// All of one channel in one text, as in a section of a bundle.
std::string channel_text(const TransmitterParams& transmitter, const ReceiverParams& receiver);

/// Writes tx.param and rx_0.param to rx_5.param and returns their paths in that order. Throws when that fails.
std::vector<std::filesystem::path> write_param_files(const GloveParams& params, const std::filesystem::path& directory);

}  // namespace vx_sim
