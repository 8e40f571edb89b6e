/*
 * Pulls each finger's mean and scale arrays out of JSON text by searching for quoted keys. Each
 * lookup gives a view from the key's value to the end of the text, and the next lookup starts
 * there, which is how the nesting of finger, scaler and array is followed. Nothing is returned
 * unless the arrays of every finger could be read.
 */
#include "magsensor/orientation/mlp_scaler.h"

#include <fmt/core.h>

#include "base/numbers.h"
#include "base/text.h"

namespace velmora_magsensor {
namespace {

/// Everything from the key's value to the end of the text. Empty without the key.
std::string_view json_value_after_key(std::string_view text, std::string_view key) {
  // The closing quote keeps "scale" from matching "scaler_X". For a missing key the inner search
  // gives npos, and the outer one, starting there, finds nothing either.
  const size_t colon = text.find(':', text.find(fmt::format("\"{}\"", key)));
  return colon == text.npos ? std::string_view() : vx::trim_front(text.substr(colon + 1), " \t\n\r");
}

/// Fills `values` from the front of the first array in the text.
template <typename Vector>
bool parse_array(std::string_view text, Vector& values) {
  const size_t open = text.find('[');
  if (open == text.npos) return false;
  text.remove_prefix(open + 1);
  // The vector's size sets how many numbers are needed: four for an attitude, three for a
  // position.
  for (double& value : values) {
    // The comma is trimmed here because the previous pass removed only its number: in "[1, 2, 3]"
    // the second pass starts at ", 2, 3]".
    text = vx::trim_front(text, " \t\n\r,");
    const std::string_view token = text.substr(0, text.find_first_of(",]"));
    const std::optional<vx::NumberPrefix> number = vx::read_number(token);
    if (!number || number->out_of_range) return false;
    value = number->value;
    text.remove_prefix(token.size());
  }
  // Surplus numbers may stand before the bracket, but text that breaks off without one is refused.
  return text.find(']') != text.npos;
}

vx::Result<MlpScaler> parse_finger(std::string_view text, std::string_view finger) {
  const auto failure = [&](std::string_view what) { return vx::Failure{fmt::format("{}: {}", what, finger)}; };

  const std::string_view node = json_value_after_key(text, finger);
  if (node.empty()) return failure("Missing finger node");

  const std::string_view x = json_value_after_key(node, "scaler_X");
  const std::string_view y = json_value_after_key(node, "scaler_Y");
  if (x.empty() || y.empty()) return failure("Missing scaler_X or scaler_Y for");

  const std::string_view x_mean = json_value_after_key(x, "mean");
  const std::string_view x_scale = json_value_after_key(x, "scale");
  const std::string_view y_mean = json_value_after_key(y, "mean");
  const std::string_view y_scale = json_value_after_key(y, "scale");
  if (x_mean.empty() || x_scale.empty() || y_mean.empty() || y_scale.empty()) {
    return failure("Missing mean/scale arrays for");
  }

  MlpScaler scaler;
  // A failure midway leaves some vectors filled, so the scaler is returned only when all four
  // arrays were read.
  const bool parsed = parse_array(x_mean, scaler.x_mean) && parse_array(x_scale, scaler.x_scale) &&
                      parse_array(y_mean, scaler.y_mean) && parse_array(y_scale, scaler.y_scale);
  if (!parsed) return failure("Failed to parse scaler arrays for");
  return scaler;
}

}  // namespace

vx::Result<vx::PerFinger<MlpScaler>> parse_mlp_scaler_json(std::string_view text) {
  if (text.empty()) return vx::Failure{"Empty scaler JSON"};
  vx::PerFinger<MlpScaler> scalers;
  // One faulty finger refuses the whole table, so a partly filled one is not handed out.
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const vx::Result<MlpScaler> scaler = parse_finger(text, vx::kFingerNames[finger]);
    if (!scaler) return scaler.failure();
    scalers[finger] = *scaler;
  }
  return scalers;
}

}  // namespace velmora_magsensor
