/*
 * Reads two 3x3 rotations from JSON, given as text or as a file, and uses them to carry coil poses
 * from the hardware's axes to the model's. Each matrix is found by searching the whole text for
 * its key, so the order of the keys does not matter, and the first one that fails ends the
 * reading.
 */
#include "ik/model/axis_map.h"

#include <fmt/core.h>

#include <optional>
#include <string>

#include "base/assets.h"
#include "base/files.h"
#include "base/numbers.h"
#include "base/text.h"
#include "geometry/rotation.h"

namespace vx_ik {
namespace {

constexpr size_t kMaxJsonBytes = 1 << 20;

/// Takes `expected` off the front of `text`, with the white space before it.
bool consume(std::string_view& text, char expected) {
  // The white space is gone from the caller's view even when the character does not match.
  text = vx::trim_front(text);
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(1);
  return true;
}

std::optional<Eigen::Matrix3d> scan_nine_numbers(std::string_view text) {
  constexpr std::string_view kSeparators = "[], \t\n\v\f\r";
  constexpr std::string_view kNumberStarts = "+-.0123456789";
  Eigen::Matrix3d matrix;
  // Eigen stores columns first by default; without the row-major view the matrix would come out
  // transposed.
  for (double& element : matrix.reshaped<Eigen::RowMajor>()) {
    text = vx::trim_front(text, kSeparators);
    const auto number = vx::read_number(text);
    // The first character is checked too, so that words such as "nan" or "inf" are refused
    // whatever `read_number` makes of them.
    if (!number || text.find_first_of(kNumberStarts) != 0) return std::nullopt;
    element = number->value;
    text.remove_prefix(number->length);
  }
  return matrix;
}

vx::Result<AxisMap> parse_axis_map(std::string_view text) {
  const auto source = read_json_matrix3(text, "R_source_hw_to_urdf");
  if (!source) return source.failure();
  const auto coil_body = read_json_matrix3(text, "R_coil_body_hw_to_urdf");
  if (!coil_body) return coil_body.failure();
  return AxisMap{*source, *coil_body};
}

}  // namespace

bool is_json_text(std::string_view source) { return vx::trim_front(source, " \t\n\r").starts_with('{'); }

std::string_view embedded_fnim_json() { return vx::builtin_asset("axis_map.json"); }

vx::Result<Eigen::Matrix3d> read_json_matrix3(std::string_view text, std::string_view key) {
  const std::string quoted = fmt::format("\"{}\"", key);
  // The quotes keep a longer key that contains this one from matching. The first occurrence
  // counts, at any depth.
  const size_t at = text.find(quoted);
  if (at == std::string_view::npos) return vx::Failure{fmt::format("fnim JSON missing key {}", key)};
  text.remove_prefix(at + quoted.size());
  if (!consume(text, ':')) return vx::Failure{fmt::format("fnim JSON: expected ':' after {}", key)};

  const auto matrix = consume(text, '[') ? scan_nine_numbers(text) : std::nullopt;
  if (!matrix) return vx::Failure{fmt::format("fnim JSON: bad 3x3 for {}", key)};
  return *matrix;
}

vx::Result<AxisMap> AxisMap::from_json(std::string_view source) {
  // The first character after blanks decides, so a path that starts with '{' would be taken for
  // JSON.
  if (is_json_text(source)) return parse_axis_map(source);
  const std::optional<std::string> text = vx::read_file(source, kMaxJsonBytes);
  if (!text) return vx::Failure{fmt::format("cannot open fnim JSON: {}", source)};
  return parse_axis_map(*text);
}

vx::Pose AxisMap::apply(const vx::Pose& coil) const {
  const Eigen::Matrix3d measured = vx::quat_to_rotation(coil.orientation, vx::kModelMinNorm);
  // The left factor changes the axes the pose is expressed in, the right one the coil's own axes;
  // a position has only the first.
  return {R_source_hw_to_urdf * coil.position,
          vx::rotation_to_unit_quat(R_source_hw_to_urdf * measured * R_coil_body_hw_to_urdf)};
}

vx::Pose AxisMap::apply_recorded(const vx::Pose& coil_mm) const {
  // 250 mm becomes 0.25 m.
  return apply({coil_mm.position / vx::kMmPerM, coil_mm.orientation});
}

}  // namespace vx_ik
