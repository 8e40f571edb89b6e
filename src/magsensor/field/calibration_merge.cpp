/*
 * Joins the calibration lines of a transmitter and a receiver into the lines of one channel. Each
 * side is first indexed by key, then the receiver's two rigid transforms and the transmitter's
 * moments are rewritten with values from the other side, and at last the two indexes become one.
 * The rewriting has to come before the joining, because it must still be known which side a key
 * came from.
 */
#include "magsensor/field/calibration_merge.h"

#include <array>
#include <unordered_map>

namespace velmora_magsensor {
namespace {

/// "dT_frame", "dR_frame" and "t_coil" are not among them: the merge uses them up.
constexpr std::array kMergedKeys = {"bias",
                                    "C_elec",
                                    "K_rx",
                                    "M_tx",
                                    "n_exp",
                                    "O3",
                                    "c_y",
                                    "c_z",
                                    "d_ry",
                                    "d_rz",
                                    "Q_quad",
                                    "T_pos_rigid",
                                    "R_att_rigid",
                                    "R_ortho",
                                    "imu_calib_marker",
                                    "imu_rate_hz",
                                    "imu_gyro_bias",
                                    "imu_acc_scale",
                                    "imu_acc_bias",
                                    "imu_R_ic",
                                    "imu_ghat_tx",
                                    "imu_lever_mm",
                                    "imu_ric_rms_deg",
                                    "Ric_tx"};

/// The last line of each key.
using KeyIndex = std::unordered_map<std::string, std::string>;

// Keeps the whole line, not its numbers, so a key the merge does not rewrite comes out with the
// text it had. A blank line has no key and is left out.
KeyIndex index_lines_by_key(const CalibrationLines& lines) {
  KeyIndex index;
  for (const std::string& line : lines) {
    const std::string key = parse_csv_line(line).key;
    if (!key.empty()) index[key] = line;
  }
  return index;
}

// Empty for a missing key and also for a key without a readable number; the callers treat both
// alike.
std::vector<double> lookup_key_values(const KeyIndex& index, const std::string& key) {
  const auto line = index.find(key);
  return line == index.end() ? std::vector<double>() : parse_csv_line(line->second).values;
}

/// Multiplies the receiver's transform `key` from the left by the transmitter's correction `delta_key`.
template <typename Matrix>
void compose_frame_delta(const KeyIndex& tx, const std::string& delta_key, KeyIndex& rx, const std::string& key,
                         Matrix (&from_values)(std::span<const double>)) {
  // A receiver without the transform stays without it, even if the transmitter has a correction. A
  // transmitter without a correction counts as the identity, so the transform keeps its value but
  // is still written anew with ten digits.
  const std::vector<double> transform = lookup_key_values(rx, key);
  if (transform.empty()) return;
  const std::vector<double> delta_values = lookup_key_values(tx, delta_key);
  const Matrix delta = delta_values.empty() ? Matrix(Matrix::Identity()) : from_values(delta_values);
  rx[key] = format_key_line(key, delta * from_values(transform));
}

// Column k of the moments belongs to transmitter axis k and takes scale k. As the line lists
// columns, scales of 2, 1, 1 double its first three numbers and leave the other six. With fewer
// than three scales, or no moments, the line stays as it is.
void scale_moments(KeyIndex& tx, const KeyIndex& rx) {
  const std::vector<double> scales = lookup_key_values(rx, "t_coil");
  const std::vector<double> values = lookup_key_values(tx, "M_tx");
  if (scales.size() < 3 || values.empty()) return;
  Eigen::Matrix3d moments = mat3_from_values(values);
  for (int k = 0; k < 3; ++k) moments.col(k) *= scales[k];
  tx["M_tx"] = format_key_line("M_tx", moments);
}

}  // namespace

CalibrationLines merge_frame_delta(const CalibrationLines& tx_lines, const CalibrationLines& rx_lines) {
  KeyIndex tx = index_lines_by_key(tx_lines);
  KeyIndex rx = index_lines_by_key(rx_lines);
  compose_frame_delta(tx, "dT_frame", rx, "T_pos_rigid", mat4_from_values);
  compose_frame_delta(tx, "dR_frame", rx, "R_att_rigid", mat3_from_values);
  scale_moments(tx, rx);

  rx.merge(tx);  // Takes over only the keys that the receiver lacks.
  CalibrationLines merged;
  // The hash map has no order of its own, so this list sets the order of the output. A key that is
  // not listed is dropped here.
  for (const char* key : kMergedKeys) {
    if (const auto line = rx.find(key); line != rx.end()) merged.push_back(line->second);
  }
  return merged;
}

}  // namespace velmora_magsensor
