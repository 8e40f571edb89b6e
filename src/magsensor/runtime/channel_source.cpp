/*
 * Builds a channel's model from the contents held in its source and refuses one that cannot be
 * inverted. `read_model` chooses the parser by the kind of source, and `load_model` then puts the
 * three matrices through the same check, whichever parser they came from.
 */
#include "magsensor/runtime/channel_source.h"

#include <fmt/core.h>

#include <Eigen/LU>
#include <stdexcept>

#include "magsensor/field/calibration_files.h"
#include "magsensor/field/calibration_merge.h"

namespace velmora_magsensor {
namespace {

ChannelModelParams load_finger_channel_model(const CalibrationFile& transmitter, const CalibrationFile& receiver) {
  const CalibrationLines rx_lines = calibration_lines(receiver);
  const CalibrationLines tx_lines = calibration_lines(transmitter);
  // The transmitter's lines and the defaults alone make an invertible model, though not of this receiver.
  if (merge_frame_delta({}, rx_lines).empty())
    throw std::runtime_error("No calibration in file: " + receiver.path.string());
  return parse_channel_model(merge_frame_delta(tx_lines, rx_lines));
}

ChannelModelParams read_model(const ChannelSource& source, int channel) {
  if (source.kind == SelectionKind::kDecoupled) return load_finger_channel_model(source.transmitter, source.file);
  if (source.kind == SelectionKind::kJointCsv) return parse_channel_model(plain_lines(source.file));
  return load_channel_model(source.file, channel);
}

// Finiteness comes first, since a rank worked out from NaN or infinity would mean nothing. Eigen
// judges the rank against a relative threshold, so a nearly singular matrix is refused as well as
// an all-zero one, whose rank is 0.
void require_invertible(std::string_view key, const Eigen::MatrixXd& matrix) {
  if (!matrix.allFinite() || !matrix.fullPivLu().isInvertible())
    throw std::runtime_error(fmt::format("{} is missing, singular or not finite", key));
}

}  // namespace

std::string_view kind_name(SelectionKind kind) {
  if (kind == SelectionKind::kDecoupled) return "decoupled";
  return kind == SelectionKind::kJointCsv ? "joint-csv" : "joint-bundle";
}

ChannelModelParams load_model(const ChannelSource& source, int channel) {
  ChannelModelParams model = read_model(source, channel);
  require_invertible("M_tx", model.M_tx);
  require_invertible("K_rx", model.K_rx);
  require_invertible("T_pos_rigid", model.T_pos_rigid);
  return model;
}

}  // namespace velmora_magsensor
