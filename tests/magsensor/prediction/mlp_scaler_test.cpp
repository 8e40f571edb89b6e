#include "magsensor/orientation/mlp_scaler.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "magsensor/orientation/mlp_files.h"
#include "support/process.h"

namespace velmora_magsensor {
namespace {

const std::string kX = R"("scaler_X": {"mean": [1, 2, 3, 4], "scale": [5, 6, 7, 8]}, )";

/// Four sound fingers, and then `last`.
std::string table_ending_in(const std::string& last) {
  std::string text = "{";
  for (const char* finger : {"thumb", "index", "middle", "ring"}) {
    text += fmt::format(R"("{}": {{{}"scaler_Y": {{"mean": [0, 0, 0], "scale": [1, 1, 1]}}}}, )", finger, kX);
  }
  return text + last;
}

std::string little_with_y(const std::string& y) {
  return table_ending_in(R"("little": {)" + kX + R"("scaler_Y": )" + y);
}

TEST(MlpScaler, ReadsTheBuiltInTablesUnderAnyLocale) {
  const vx_test::DecimalCommaLocale locale;
  const auto left = parse_mlp_scaler_json(builtin_mlp_scaler_json(vx::Hand::kLeft));
  const auto right = parse_mlp_scaler_json(builtin_mlp_scaler_json(vx::Hand::kRight));
  ASSERT_TRUE(left && right);
  EXPECT_EQ((*left)[vx::kThumb].x_mean[0], 0.06679721880589425);
  EXPECT_EQ((*left)[vx::kRing].y_mean[2], -53.11593323532571);
  EXPECT_EQ((*right)[vx::kIndex].x_scale[3], 0.42800645643479057);
  EXPECT_EQ((*right)[vx::kLittle].y_scale[2], 20.69478172313192);
}

TEST(MlpScaler, IgnoresWhatItDoesNotNeed) {
  const auto scalers =
      parse_mlp_scaler_json(little_with_y(R"({"scale": [4, 5, 6], "n": 9, "mean" : [1.5mm,,2e1, -3, 4])"));
  ASSERT_TRUE(scalers) << scalers.error();
  EXPECT_EQ((*scalers)[vx::kLittle].y_mean, Eigen::Vector3d(1.5, 20, -3));
  EXPECT_EQ((*scalers)[vx::kLittle].y_scale, Eigen::Vector3d(4, 5, 6));
}

TEST(MlpScaler, SaysWhatIsWrong) {
  const std::string unreadable = "Failed to parse scaler arrays for: little";
  const std::pair<std::string, std::string> cases[] = {
      {"", "Empty scaler JSON"},
      {table_ending_in(R"("pinky": {})"), "Missing finger node: little"},
      {table_ending_in(R"("little": {)" + kX), "Missing scaler_X or scaler_Y for: little"},
      {little_with_y(R"({"mean": [1, 2, 3]})"), "Missing mean/scale arrays for: little"},
      {little_with_y(R"({"mean": [1, 2], "scale": [1, 2, 3]})"), unreadable},
      {little_with_y(R"({"mean": [1, x, 3], "scale": [1, 2, 3]})"), unreadable},
      {little_with_y(R"({"mean": [1, 1e999, 3], "scale": [1, 2, 3]})"), unreadable},
      {little_with_y(R"({"mean": [1, 2, 3], "scale": 1})"), unreadable},
      {little_with_y(R"({"mean": [1, 2, 3], "scale": [1, 2, 3)"), unreadable},
  };
  for (const auto& [text, reason] : cases) {
    const auto scalers = parse_mlp_scaler_json(text);
    ASSERT_FALSE(scalers) << text;
    EXPECT_EQ(scalers.error(), reason) << text;
  }
}

}  // namespace
}  // namespace velmora_magsensor
