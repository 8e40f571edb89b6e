/*
 * Pins how internal error texts become the Chinese messages shown to users, and how those become
 * English for the log. The first test compares exact messages, while the second asks only that the
 * English texts be present and distinct.
 */
#include "calib/user_messages.h"

#include <gtest/gtest.h>

#include <set>

namespace vx_calib {
namespace {

// Pairs with a common beginning must still part: a missing 'imu_valid' is reported as a signal
// problem, a missing 'seq' as an unreadable file.
TEST(UserMessage, TheMoreParticularCaseWins) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "标定失败，请重录这一段再试。"},
      {"static window: no window of required duration", "录制太短或一直在动，没采到稳定数据，请重来。"},
      {"static window: bad args", "没采到稳定数据，请保持姿势后重录。"},
      {"CoilRot: finger 2 pose-axis check failed", "反复握拳动作不够充分，没采到有效数据，请重来。"},
      {"CoilRot: zero gravity on finger 1", "手套信号不完整（线圈或姿态丢失），请检查佩戴后重录。"},
      {"calib session v2: missing key 'imu_valid'", "手套信号不完整（线圈或姿态丢失），请检查佩戴后重录。"},
      {"calib session v2: missing key 'seq'", "录制文件读失败，请重录这一段。"},
      {"cannot open report tmp", "结果文件写失败，请检查磁盘后重试。"},
      {"cannot open fnim JSON: x", "标定配置异常，请检查安装后重试。"},
      {"zip CRC mismatch: seq", "录制文件读失败，请重录这一段。"},
  };
  for (const auto& [error_text, message] : cases) EXPECT_EQ(calib_user_message(error_text), message) << error_text;
}

TEST(UserMessage, EachHasAnEnglishTextForTheLog) {
  // Each sample must lead to a message of its own, so the empty text and an unrecognised one must
  // differ too.
  const std::string_view error_texts[] = {"",
                                          "cancelled",
                                          "static window: variance above threshold",
                                          "static window: no window of required duration",
                                          "static window: bad args",
                                          "CoilRot: finger 2 pose-axis check failed",
                                          "lack 5x coil",
                                          "nothing to finalize",
                                          "report write failed",
                                          "null model",
                                          "npy header",
                                          "something else"};
  std::set<std::string_view> english;
  for (const std::string_view error_text : error_texts)
    english.insert(calib_message_in_english(calib_user_message(error_text)));
  // Equal texts collapse in the set: two alike among the twelve would leave eleven.
  EXPECT_EQ(english.size(), std::size(error_texts));
  // A single missing translation would still count as distinct, hence this separate check.
  EXPECT_FALSE(english.contains(""));
  EXPECT_EQ(calib_message_in_english("其他"), "");
}

}  // namespace
}  // namespace vx_calib
