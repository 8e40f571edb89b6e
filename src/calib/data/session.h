// A recording read back for the calibration stages.
//
// Coil poses are in metres and in the hand model's axes, still relative to the transmitter. IMU readings stay in each
// receiver's own axes, and the transmitter's attitude is as it was recorded.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/fingers.h"
#include "base/result.h"
#include "calib/data/coil_frame.h"
#include "calib/data/recording.h"

namespace vx_calib {

struct FingerImu {
  Eigen::Vector3d acc_g = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro_dps = Eigen::Vector3d::Zero();
  bool valid = true;
};

/// What a frame holds beside its time and its coil poses.
struct FrameSignals {
  int64_t seq = 0;
  int32_t phase_id = 0;
  vx::PerFinger<bool> coil_valid = {true, true, true, true, true};
  vx::PerFinger<FingerImu> imus;
  Eigen::Quaterniond tx_ahrs_quat = Eigen::Quaterniond::Identity();
  bool tx_ahrs_valid = true;
};

/// The three vectors have one entry per frame.
struct CalibSession {
  int schema_version = kSessionSchemaVersion;
  vx::Hand hand = vx::Hand::kRight;
  std::string fnim_source;  ///< The axis map that was applied: its JSON text, or the path of that.
  std::vector<int64_t> monotonic_ns;
  CoilFrames coils;
  std::vector<FrameSignals> signals;

  int n_frames() const { return static_cast<int>(coils.size()); }

  /// True of every loaded session. One that was put together by other means may have coil poses only.
  bool has_signals() const { return !signals.empty() && signals.size() == coils.size(); }

  /// The time from one frame to another. As a double it is exact for 104 days, and no time stamp can overflow it.
  double elapsed_ns(int from, int to) const;

  /// The first frame that comes at least `duration_ns` after frame `from`, or `n_frames()`. The search does not look at
  /// frames before `not_before`.
  int first_frame_after(int from, double duration_ns, int not_before = 0) const;
};

inline double whole_nanoseconds(double seconds) { return std::round(seconds * vx::kNsPerS); }

/// A session of at least one frame that has passed `validate_calib_session`. `fnim_json` is the axis map's JSON text or
/// the path of it; when it is empty, the archive must name one.
vx::Result<CalibSession> load_calib_session(const std::filesystem::path& path, std::string_view fnim_json);
/// The same for the archive `name` of a folder that is held, read through it.
vx::Result<CalibSession> load_calib_session(const vx::CheckedFolder& folder, const std::string& name,
                                            std::string_view fnim_json);

/// Refuses a session in which any flag of any frame is cleared, or whose IMU readings cannot be physical ones.
vx::Result<> validate_calib_session(const CalibSession& session);

/// Keeps the first `duration_s` seconds, but at least `min_frames` frames. A duration that is not positive keeps all.
void trim_calib_session(CalibSession& session, int min_frames, double duration_s);

}  // namespace vx_calib
