// Recording a gesture from the published frames, and storing it as a NumPy archive.
//
// Nothing is converted or judged here: positions stay in millimetres in the transmitter frame, quaternions are x, y, z,
// w, and invalid channels are kept with their flags. Only the five fingers and the transmitter's attitude are recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/checked_folder.h"
#include "base/fingers.h"
#include "base/result.h"
#include "calib/data/gesture.h"

namespace vx {
struct MagBridgeFrame;
}

namespace vx_calib {

inline constexpr int kSessionSchemaVersion = 2;

/// An archive's word for its conventions: the tracking runtime's axes, millimetres, and quaternions with w last.
inline constexpr std::string_view kObservationFrame = "runtime_rfu_mm_xyzw";

/// The members of an archive, already in their element types and in row-major order.
struct CalibRecording {
  vx::Hand hand = vx::Hand::kRight;
  std::string gesture;
  std::string fnim_json;  ///< The name of the axis map's file, for a reader that brings no map of its own.

  std::vector<uint64_t> seq;              ///< N: the glove's sample counter.
  std::vector<uint64_t> monotonic_ns;     ///< N
  std::vector<int32_t> phase_id;          ///< N
  std::vector<double> coil_pos_mm;        ///< N × 5 × 3
  std::vector<double> coil_quat_xyzw;     ///< N × 5 × 4
  std::vector<double> imu_acc_g;          ///< N × 5 × 3
  std::vector<double> imu_gyro_dps;       ///< N × 5 × 3
  std::vector<double> tx_ahrs_quat_xyzw;  ///< N × 4
  std::vector<uint8_t> coil_valid;        ///< N × 5
  std::vector<uint8_t> imu_valid;         ///< N × 5
  std::vector<uint8_t> tx_ahrs_valid;     ///< N
};

/// An empty recording with room for the gesture's suggested length, so that appending does not allocate.
CalibRecording calib_recording_start(vx::Hand hand, CalibGesture gesture);

void calib_recording_append(CalibRecording& recording, const vx::MagBridgeFrame& frame, CalibGesture phase);

/// Replaces the file `name` of the folder atomically, through a unique temporary name, 0644 whatever the umask.
/// Refuses a recording that is empty, or too long to be read back.
vx::Result<> write_recording_npz(const CalibRecording& recording, const vx::CheckedFolder& folder,
                                 const std::string& name);

/// The same at a path, whose folder must be there and pass the checked walk.
vx::Result<> write_recording_npz(const CalibRecording& recording, const std::filesystem::path& path);

/// Where the archives are kept: sdk_calib in the parameter folder, reached from that folder as it is held, and with
/// `create` made 0755 where it is missing.
vx::Result<vx::CheckedFolder> open_recordings_folder(const vx::CheckedFolder& param_folder, bool create = false);

/// One glove's recordings: at most one under way, and the archives of those that were finished.
class GestureRecorder {
 public:
  enum class StopResult { kWritten, kNotRecording, kFailed };

  bool recording() const { return active_.has_value(); }

  /// False, with nothing changed, while another recording is under way.
  bool start(vx::Hand hand, CalibGesture gesture);

  /// Does nothing unless a recording is under way. A recording begins with the first frame in which every finger's
  /// coil and IMU and the transmitter's attitude are tracked, so that one started while the glove is still finding its
  /// coils waits for them.
  void append(const vx::MagBridgeFrame& frame);

  /// Ends the recording and writes it to sdk_calib/<gesture>.npz in the parameter folder, making sdk_calib 0755 where
  /// it is missing. When the recording is empty or cannot be written, an earlier archive of that gesture stays in use,
  /// and the developer's log says why.
  StopResult stop(const vx::CheckedFolder& param_folder);

  const GesturePaths& paths() const { return paths_; }

 private:
  std::optional<CalibGesture> active_;
  CalibRecording recording_;
  GesturePaths paths_;
};

}  // namespace vx_calib
