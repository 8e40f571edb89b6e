#include "calib/user_messages.h"

#include <algorithm>
#include <initializer_list>

namespace vx_calib {

std::string_view calib_user_message(std::string_view error_text) {
  const auto mentions = [&](std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view word) { return error_text.find(word) != error_text.npos; });
  };

  // A text may fit several cases: the more particular one comes first.
  if (error_text.empty()) return "标定失败，请重录这一段再试。";
  if (mentions({"cancelled"})) return "已取消。";
  if (mentions({"variance above"})) return "手晃动太大，没采到稳定数据，请保持姿势后重录。";
  if (mentions({"no window of required duration"})) return "录制太短或一直在动，没采到稳定数据，请重来。";
  if (mentions({"static window"})) return "没采到稳定数据，请保持姿势后重录。";
  if (mentions({"omega thresh", "pose-axis", "frames above omega"})) {
    return "反复握拳动作不够充分，没采到有效数据，请重来。";
  }
  if (mentions({"lack 5x coil", "coil_valid", "imu_valid", "tx_ahrs", "AHRS", "imu_acc", "imu_gyro", "zero gravity",
                "ADC", "gyro_bias", "empty gyro"})) {
    return "手套信号不完整（线圈或姿态丢失），请检查佩戴后重录。";
  }
  if (mentions({"required before", "nothing to finalize", "finalize needs"})) return "请按顺序做完前面的动作再继续。";
  if (mentions({"report "})) return "结果文件写失败，请检查磁盘后重试。";
  if (mentions({"calib_ik_config", "fnim", "URDF", "urdf", "null out", "null model", "null state", "null session"})) {
    return "标定配置异常，请检查安装后重试。";
  }
  if (mentions({"cannot open", "read failed", "seek failed", "zip ", "npy", "schema", "key "})) {
    return "录制文件读失败，请重录这一段。";
  }
  return "这次没算出来，请重录这一段再试。";
}

}  // namespace vx_calib
