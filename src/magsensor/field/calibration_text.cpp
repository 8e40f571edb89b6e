/*
 * Turns calibration text into lines, lines into a key with numbers, and numbers into matrices and
 * back. Reading and writing both go column by column, so a formatted matrix reads back in the same
 * layout.
 */
#include "magsensor/field/calibration_text.h"

#include <fmt/core.h>

#include "base/numbers.h"
#include "base/text.h"

namespace velmora_magsensor {
namespace {

template <typename Matrix>
Matrix matrix_from_values(std::span<const double> values) {
  // The map below does not check the length and would read past the end. Surplus numbers are
  // ignored.
  if (values.size() < Matrix::SizeAtCompileTime) return Matrix::Zero();
  return Eigen::Map<const Matrix>(values.data());
}

}  // namespace

CalibrationLines split_lines(std::string_view text) {
  std::vector<std::string_view> pieces = vx::split(text, '\n');
  // A final line break leaves an empty last piece, which is no line: "a\n" gives one line, "a\n\n"
  // gives "a" and an empty one.
  if (pieces.back().empty()) pieces.pop_back();

  CalibrationLines lines;
  for (std::string_view line : pieces) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

CsvLine parse_csv_line(std::string_view line) {
  CsvLine parsed;
  for (std::string_view field : vx::split(line, ',')) {
    field = vx::trim(field, " \t\r\n");
    // The first field that is not blank becomes the key: ",bias,1,x,2" gives "bias" with 1 and 2.
    if (parsed.key.empty()) {
      parsed.key = field;
    } else if (const auto number = vx::read_number(field); number && !number->out_of_range) {
      parsed.values.push_back(number->value);
    }
  }
  return parsed;
}

Eigen::Matrix3d mat3_from_values(std::span<const double> values) { return matrix_from_values<Eigen::Matrix3d>(values); }

Eigen::Matrix4d mat4_from_values(std::span<const double> values) { return matrix_from_values<Eigen::Matrix4d>(values); }

std::string format_key_line(std::string_view key, const Eigen::MatrixXd& matrix) {
  std::string line(key);
  for (const double value : matrix.reshaped()) line += fmt::format(",{:.10g}", value);
  return line;
}

}  // namespace velmora_magsensor
