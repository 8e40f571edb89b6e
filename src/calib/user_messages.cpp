/*
 * Turns a raw error text into one sentence for the wearer, and that sentence into English for a
 * developer. The first step looks for known fragments in the error; the second looks up the
 * wearer's sentence in a table, so that sentence serves as the key between the two.
 */
#include "calib/user_messages.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace vx_calib {
namespace {

/// One sentence for the wearer, and the same for a developer who reads no Chinese.
struct Message {
  // Must differ from message to message and be passed on unaltered, because the English is found
  // by an exact match on it.
  std::string_view user;
  std::string_view english;
};

constexpr Message kFailedThisTime{"标定失败，请重录这一段再试。", "the calibration failed; record this gesture again"};
constexpr Message kCancelled{"已取消。", "cancelled"};
constexpr Message kShaky{"手晃动太大，没采到稳定数据，请保持姿势后重录。",
                         "the hand shook too much to give steady data; hold the gesture still and record it again"};
constexpr Message kTooShort{"录制太短或一直在动，没采到稳定数据，请重来。",
                            "the recording was too short or always moving, with no steady stretch; record it again"};
constexpr Message kNotSteady{"没采到稳定数据，请保持姿势后重录。",
                             "no steady data; hold the gesture still and record it again"};
constexpr Message kWeakFist{"反复握拳动作不够充分，没采到有效数据，请重来。",
                            "the repeated fist did not open and close fully enough; record it again"};
constexpr Message kSignalIncomplete{"手套信号不完整（线圈或姿态丢失），请检查佩戴后重录。",
                                    "the glove's signal is incomplete (a coil or an attitude was lost); check how the "
                                    "glove is worn and record again"};
constexpr Message kOutOfOrder{"请按顺序做完前面的动作再继续。", "the earlier gestures must be done first, in order"};
constexpr Message kReportWrite{"结果文件写失败，请检查磁盘后重试。",
                               "the result file could not be written; check the disk and try again"};
constexpr Message kConfiguration{"标定配置异常，请检查安装后重试。",
                                 "the calibration's configuration is faulty; check the installation and try again"};
constexpr Message kUnreadable{"录制文件读失败，请重录这一段。", "a recording could not be read; record it again"};
constexpr Message kNoResult{"这次没算出来，请重录这一段再试。", "no result this time; record this gesture again"};

// Each message that can be chosen for an error must stand here as well, or its English comes back
// empty. The order has no effect on which message is chosen.
constexpr std::array kMessages = {kFailedThisTime,   kCancelled,  kShaky,       kTooShort,      kNotSteady,  kWeakFist,
                                  kSignalIncomplete, kOutOfOrder, kReportWrite, kConfiguration, kUnreadable, kNoResult};

// The match is on case-sensitive fragments, so rewording an error elsewhere in the program can
// change what the wearer is told. The result refers to a constant, so the views taken from it stay
// valid.
const Message& message_for(std::string_view error_text) {
  const auto mentions = [&](std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view word) { return error_text.find(word) != error_text.npos; });
  };

  // A text may fit several cases: the more particular one comes first.
  if (error_text.empty()) return kFailedThisTime;
  if (mentions({"cancelled"})) return kCancelled;
  // Stands before the wider "static window" test, so a text with both fragments tells the wearer
  // that the hand shook.
  if (mentions({"variance above"})) return kShaky;
  if (mentions({"no window of required duration"})) return kTooShort;
  if (mentions({"static window"})) return kNotSteady;
  if (mentions({"omega thresh", "pose-axis", "frames above omega"})) return kWeakFist;
  // Both "tx_ahrs" and "AHRS" are listed because neither spelling matches the other.
  if (mentions({"lack 5x coil", "coil_valid", "imu_valid", "tx_ahrs", "AHRS", "imu_acc", "imu_gyro", "zero gravity",
                "ADC", "gyro_bias", "empty gyro"})) {
    return kSignalIncomplete;
  }
  if (mentions({"required before", "nothing to finalize", "finalize needs"})) return kOutOfOrder;
  // The space at the end keeps longer words such as "reported" from matching; "zip " and "key "
  // below work alike, so "keyframe" is no match for "key ".
  if (mentions({"report "})) return kReportWrite;
  // Tested before the unreadable recordings: "cannot open calib_ik_config" should send the wearer
  // to the installation, not to a new recording.
  if (mentions({"calib_ik_config", "fnim", "URDF", "urdf", "null out", "null model", "null state", "null session"})) {
    return kConfiguration;
  }
  if (mentions({"cannot open", "read failed", "seek failed", "zip ", "npy", "schema", "key "})) return kUnreadable;
  // Texts with none of the fragments end here, such as Stage2's "Stage2 knuckle spacing (mm)
  // outside 10-38 mm".
  return kNoResult;
}

}  // namespace

std::string_view calib_user_message(std::string_view error_text) { return message_for(error_text).user; }

std::string_view calib_message_in_english(std::string_view user_message) {
  const auto* found = std::ranges::find(kMessages, user_message, &Message::user);
  // A sentence that is not in the table gives an empty view, not an error.
  return found != kMessages.end() ? found->english : std::string_view{};
}

}  // namespace vx_calib
