// Calibration text: lines of a key and its numbers, separated by commas. A matrix is listed column by column.
#pragma once

#include <Eigen/Core>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_magsensor {

using CalibrationLines = std::vector<std::string>;

/// Lines end in "\n" or "\r\n". Empty ones are kept.
CalibrationLines split_lines(std::string_view text);

struct CsvLine {
  std::string key;
  std::vector<double> values;
};

/// Blank fields do not count, and a field without a number, or with one out of range, is dropped.
CsvLine parse_csv_line(std::string_view line);

/// All zero when there are too few values.
Eigen::Matrix3d mat3_from_values(std::span<const double> values);
Eigen::Matrix4d mat4_from_values(std::span<const double> values);

/// The key and the matrix with ten significant digits.
std::string format_key_line(std::string_view key, const Eigen::MatrixXd& matrix);

}  // namespace velmora_magsensor
