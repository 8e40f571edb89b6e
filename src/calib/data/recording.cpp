/*
 * Collects frames into one flat vector per column and stores them as an ".npz" archive.
 * for_each_column is the table of keys, types and shapes; reserving, size checks and writing go
 * through it, while calib_recording_append fills the vectors by hand and must keep step with it.
 * GestureRecorder runs this as a session: start, then append for each frame, then stop, which
 * writes the file into a folder below the parameter folder and remembers its path. Sizes are
 * checked before anything is written, since the archive's shapes are derived from the number of
 * entries in seq.
 */
#include "calib/data/recording.h"

#include <fmt/core.h>

#include <utility>

#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "calib/data/npz.h"
#include "geometry/rotation.h"
#include "link/bridge_frame.h"

namespace vx_calib {
namespace {

constexpr size_t kSpareFrames = 64;

constexpr std::string_view kRecordingsFolder = "sdk_calib";

/// More than all that an archive holds beside its frames.
constexpr size_t kRoomForHeaders = 4096;

/// How one of the recording's vectors appears in the archive.
struct Column {
  std::string_view key;
  std::string_view descr;
  NpyShape frame_shape;
  std::string_view short_name;  ///< For the error text.

  size_t values_per_frame() const {
    size_t count = 1;
    for (const uint64_t dimension : frame_shape) count *= dimension;
    return count;
  }
};

/// Calls `visit(column, vector)` for everything that is recorded per frame, in the archive's order.
template <typename Recording, typename Visit>
void for_each_column(Recording& recording, Visit visit) {
  constexpr uint64_t kFingers = vx::kFingerCount;
  // Each descr has to name the vector's element type, because element_bytes passes the memory on
  // unconverted: "<f8" stands for doubles and "|u1" for single bytes.
  visit(Column{"seq", "<i8", {}, "seq"}, recording.seq);
  visit(Column{"monotonic_ns", "<i8", {}, "mono"}, recording.monotonic_ns);
  visit(Column{"phase_id", "<i4", {}, "phase"}, recording.phase_id);
  visit(Column{"coil_pos_mm", "<f8", {kFingers, 3}, "pos"}, recording.coil_pos_mm);
  visit(Column{"coil_quat_xyzw", "<f8", {kFingers, 4}, "quat"}, recording.coil_quat_xyzw);
  visit(Column{"coil_valid", "|u1", {kFingers}, "cv"}, recording.coil_valid);
  visit(Column{"imu_acc_g", "<f8", {kFingers, 3}, "acc"}, recording.imu_acc_g);
  visit(Column{"imu_gyro_dps", "<f8", {kFingers, 3}, "gyro"}, recording.imu_gyro_dps);
  visit(Column{"imu_valid", "|u1", {kFingers}, "iv"}, recording.imu_valid);
  visit(Column{"tx_ahrs_quat_xyzw", "<f8", {4}, "ahrs"}, recording.tx_ahrs_quat_xyzw);
  visit(Column{"tx_ahrs_valid", "|u1", {}, "av"}, recording.tx_ahrs_valid);
}

template <typename Values>
void extend(std::vector<double>& column, const Values& values) {
  for (const double value : values) column.push_back(value);
}

// Only a view: the vector must stay alive and unchanged in size while it is used.
template <typename T>
vx::ByteView element_bytes(const std::vector<T>& values) {
  return {reinterpret_cast<const uint8_t*>(values.data()), values.size() * sizeof(T)};
}

/// Whether the reader will take an archive of that many frames.
bool can_be_read_back(const CalibRecording& recording) {
  size_t frame_size = 0;
  for_each_column(recording, [&](const Column& column, const auto& values) {
    // sizeof does not evaluate values[0], so empty vectors are fine here. By the descr widths a
    // frame takes 53 bytes and another 106 per finger.
    frame_size += column.values_per_frame() * sizeof(values[0]);
  });
  return recording.seq.size() * frame_size + kRoomForHeaders <= kMaxArchiveSize;
}

vx::Result<> check_sizes(const CalibRecording& recording) {
  if (recording.seq.empty()) return vx::Failure{"empty"};
  if (!can_be_read_back(recording)) return vx::Failure{"too long"};
  vx::Result<> result;
  for_each_column(recording, [&](const Column& column, const auto& values) {
    if (result && values.size() != recording.seq.size() * column.values_per_frame()) {
      result = vx::Failure{fmt::format("{} size", column.short_name)};
    }
  });
  return result;
}

vx::Bytes build_archive(const CalibRecording& recording) {
  NpzWriter writer;
  writer.add_array("schema_version", "<i8", {}, element_bytes(std::vector<int64_t>{kSessionSchemaVersion}));
  writer.add_text("hand", vx::hand_name(recording.hand), 8);
  writer.add_text("obs_frame", kObservationFrame, 32);
  for_each_column(recording, [&](const Column& column, const auto& values) {
    // For 1000 frames seq gets the shape {1000} and coil_pos_mm {1000, kFingers, 3}.
    NpyShape shape = {recording.seq.size()};
    for (const uint64_t dimension : column.frame_shape) shape.push_back(dimension);
    writer.add_array(column.key, column.descr, shape, element_bytes(values));
  });
  if (!recording.gesture.empty()) writer.add_text("gesture", recording.gesture, 32);
  if (!recording.fnim_json.empty()) writer.add_text("fnim_json", recording.fnim_json, 256);
  return std::move(writer).finish();
}

/// All that a calibration session asks of each of its frames: every finger's coil and IMU, and the transmitter's
/// attitude.
bool fully_tracked(const vx::MagBridgeFrame& frame) {
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (!frame.coils[finger].valid || !frame.imus[finger].valid) return false;
  }
  return frame.tx_quat_valid;
}

}  // namespace

CalibRecording calib_recording_start(vx::Hand hand, CalibGesture gesture) {
  CalibRecording recording;
  recording.hand = hand;
  recording.gesture = gesture_name(gesture);
  recording.fnim_json = "fnim_default.json";
  // Only a reservation, to spare the vectors from moving while frames come in; a recording that
  // runs longer still grows.
  const size_t frames = static_cast<size_t>(suggested_seconds(gesture) * vx::kSampleRateHz) + kSpareFrames;
  for_each_column(recording,
                  [&](const Column& column, auto& values) { values.reserve(frames * column.values_per_frame()); });
  return recording;
}

// Adds one frame's worth to each column, or check_sizes would later refuse the recording. The
// fingers are the outer loop, so that the values lie in the row-major order that the shape
// {frames, kFingers, 3} promises: component k of finger f in frame i is at (i * kFingers + f) * 3
// + k. A finger that is not valid still adds its numbers, and its flag tells the reader so.
void calib_recording_append(CalibRecording& recording, const vx::MagBridgeFrame& frame, CalibGesture phase) {
  recording.seq.push_back(frame.device_seq);
  recording.monotonic_ns.push_back(frame.time_ns);
  recording.phase_id.push_back(static_cast<int32_t>(phase));
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const vx::MagBridgeCoil& coil = frame.coils[finger];
    extend(recording.coil_pos_mm, coil.pos_mm);
    extend(recording.coil_quat_xyzw, vx::to_xyzw(coil.quat));
    recording.coil_valid.push_back(coil.valid);

    const vx::MagBridgeImu& imu = frame.imus[finger];
    extend(recording.imu_acc_g, imu.acc_g);
    extend(recording.imu_gyro_dps, imu.gyro_dps);
    recording.imu_valid.push_back(imu.valid);
  }
  extend(recording.tx_ahrs_quat_xyzw, vx::to_xyzw(frame.tx_quat));
  recording.tx_ahrs_valid.push_back(frame.tx_quat_valid);
}

vx::Result<> write_recording_npz(const CalibRecording& recording, const vx::CheckedFolder& folder,
                                 const std::string& name) {
  if (auto sizes = check_sizes(recording); !sizes) return sizes;
  const vx::ReplaceResult written = folder.replace(name, build_archive(recording), 0644);
  if (written) return {};
  const std::string step = written.failure == vx::ReplaceResult::Failure::kRename ? "rename" : "write";
  return vx::Failure{fmt::format("{}: {}", step, vx::failure_text(written)), written.error_number};
}

vx::Result<> write_recording_npz(const CalibRecording& recording, const std::filesystem::path& path) {
  // Checked here as well, so that a recording that cannot be written is refused before the folder
  // is opened.
  if (auto sizes = check_sizes(recording); !sizes) return sizes;
  // A bare file name such as "a.npz" has no parent path and goes to the current folder.
  const vx::Result<vx::CheckedFolder> folder =
      vx::CheckedFolder::open(path.has_parent_path() ? path.parent_path() : ".");
  if (!folder) return vx::Failure{"write " + folder.error(), folder.failure().error_number};
  return write_recording_npz(recording, *folder, path.filename());
}

vx::Result<vx::CheckedFolder> open_recordings_folder(const vx::CheckedFolder& param_folder, bool create) {
  return param_folder.open_folder(kRecordingsFolder, create);
}

bool GestureRecorder::start(vx::Hand hand, CalibGesture gesture) {
  if (active_) return false;
  recording_ = calib_recording_start(hand, gesture);
  active_ = gesture;
  return true;
}

// Only the first frame kept has to be fully tracked. If frames 1 and 2 lack a coil and 3 is
// complete, 3 is kept, and so is 4 even when it lacks one, so that no holes are cut into a
// recording once it has begun.
void GestureRecorder::append(const vx::MagBridgeFrame& frame) {
  // The coils of a glove that has just started are still being found, and a recording that began with them would be
  // refused as a glove worn badly.
  if (active_ && (!recording_.seq.empty() || fully_tracked(frame))) {
    calib_recording_append(recording_, frame, *active_);
  }
}

GestureRecorder::StopResult GestureRecorder::stop(const vx::CheckedFolder& param_folder) {
  if (!active_) return StopResult::kNotRecording;
  // The state is taken out before anything can fail, so the recorder is idle after each outcome
  // and ready for another start; a recording that cannot be stored is gone.
  const CalibGesture gesture = *std::exchange(active_, std::nullopt);
  const CalibRecording finished = std::exchange(recording_, {});
  if (finished.seq.empty()) {
    vx::verbose_log(
        "calib_stop: {}: no sample with every finger coil, IMU and the transmitter's attitude tracked was polled\n",
        gesture_name(gesture));
    return StopResult::kFailed;
  }

  const std::string name = fmt::format("{}.npz", gesture_name(gesture));
  const std::filesystem::path path = param_folder.path() / kRecordingsFolder / name;
  const vx::Result<vx::CheckedFolder> directory = open_recordings_folder(param_folder, /*create=*/true);
  vx::Result<> written = directory ? vx::Result<>() : vx::Result<>(directory.failure());
  if (written) written = write_recording_npz(finished, *directory, name);
  if (!written) {
    vx::verbose_log("calib_stop: cannot store {}: {}\n", path.native(), written.error());
    return StopResult::kFailed;
  }
  // Reached only when the file is in place, so a failed attempt leaves the path of an earlier
  // recording of this gesture standing.
  paths_[gesture] = path;
  return StopResult::kWritten;
}

}  // namespace vx_calib
