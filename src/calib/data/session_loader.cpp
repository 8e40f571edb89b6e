/*
 * Turns a recorded archive into a validated CalibSession. The members are checked for schema, type
 * and shape and unpacked into flat columns, whose rows then become one CoilFrame and one
 * FrameSignals per frame, the coils passing through the axis map on the way. Helpers report a
 * fault by throwing, and session_of catches it at the edge, so both public loaders return a
 * Result. The length checks in read_columns must come before a row is built, since the row
 * builders index without checking bounds.
 */
#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>

#include "base/text.h"
#include "calib/data/npz.h"
#include "calib/data/session.h"
#include "geometry/rotation.h"
#include "ik/model/axis_map.h"

namespace vx_calib {
namespace {

using vx::kFingerCount;

constexpr double kMinTxAttitudeShare = 0.05;

void require(bool condition, const std::string& otherwise) {
  if (!condition) throw std::runtime_error(otherwise);
}

// Bridges functions that return a Result into the throwing style used here: the value is moved
// out, or the error's text is thrown.
template <typename T>
T required(vx::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return *std::move(result);
}

/// The members of a session archive, checked as they are asked for. What is wrong is thrown.
class Members {
 public:
  explicit Members(NpzArchive archive) : archive_(std::move(archive)) {}

  void require_key(std::string_view key) const {
    require(archive_.contains(key), fmt::format("calib session v2: missing key '{}'", key));
  }

  // The reference points into archive_, so it must not outlive this object.
  const NpyArray& operator[](std::string_view key) const {
    require_key(key);
    return archive_.find(key)->second;
  }

  // An absent member is no fault here, unlike with operator[]; the caller decides what its absence
  // means.
  std::optional<std::string> text(std::string_view key) const {
    return archive_.contains(key) ? std::optional(npy_string_value((*this)[key])) : std::nullopt;
  }

  /// Of either 32 or 64 bits.
  std::vector<int64_t> integers(std::string_view key, const std::string& wrong_type) const {
    const NpyArray& array = (*this)[key];
    // Size and kind are tested before converting, so a wrong type gives the caller's message.
    // Values of 32 bits are widened below.
    require((array.itemsize == 4 || array.itemsize == 8) && array.holds(kNpyIntegers), wrong_type);
    if (array.itemsize == 8) return required(npy_to_i64(array, key));
    const std::vector<int32_t> values = required(npy_to_i32(array, key));
    return {values.begin(), values.end()};
  }

  std::vector<double> doubles(std::string_view key, const NpyShape& shape) const {
    const NpyArray& array = (*this)[key];
    // The whole shape is compared and not just the number of values: 60 doubles could be 4 frames
    // of 5 × 3 or 3 frames of 5 × 4.
    require(array.shape == shape && array.itemsize == sizeof(double), fmt::format("{} shape/dtype", key));
    return required(npy_to_f64(array, key));
  }

  std::vector<bool> flags(std::string_view key, size_t count) const {
    return required(npy_to_flags((*this)[key], count, key));
  }

 private:
  NpzArchive archive_;
};

void check_schema(const Members& members) {
  // The version is checked before the list of keys, so an archive of another schema is reported as
  // that and not as lacking some member.
  const std::vector<int64_t> version = members.integers("schema_version", "bad schema_version dtype");
  require(!version.empty(), "empty schema_version");
  require(version[0] == kSessionSchemaVersion, fmt::format("schema_version==2 required, got {}", version[0]));

  for (const char* key : {"hand", "seq", "monotonic_ns", "phase_id", "coil_pos_mm", "coil_quat_xyzw", "coil_valid",
                          "imu_acc_g", "imu_gyro_dps", "imu_valid", "tx_ahrs_quat_xyzw", "tx_ahrs_valid"}) {
    members.require_key(key);
  }
  // An archive without obs_frame is accepted, but one that states other conventions is refused.
  if (const auto frame = members.text("obs_frame")) {
    require(*frame == kObservationFrame, fmt::format("obs_frame '{}' != {}", *frame, kObservationFrame));
  }
}

vx::Hand read_hand(const Members& members) {
  std::string name = vx::to_lower(npy_string_value(members["hand"]));
  // Only trailing white space goes: "Right " ends as "right". For a blank name the search gives
  // npos, and npos + 1 wraps to 0, so the whole string is erased.
  name.erase(name.find_last_not_of(vx::kWhiteSpace) + 1);
  const auto hand = vx::hand_from_name(name);
  require(hand.has_value(), fmt::format("hand must be left|right, got '{}'", name));
  return *hand;
}

/// The per-frame members, flat and known to be of one length.
struct Columns {
  std::vector<int64_t> seq, monotonic_ns, phase_id;
  std::vector<double> coil_pos_mm, coil_quat_xyzw, imu_acc_g, imu_gyro_dps, tx_ahrs_quat_xyzw;
  std::vector<bool> coil_valid, imu_valid, tx_ahrs_valid;
};

Columns read_columns(const Members& members) {
  Columns columns;
  columns.seq = required(npy_to_i64(members["seq"], "seq"));
  columns.monotonic_ns = required(npy_to_i64(members["monotonic_ns"], "monotonic_ns"));
  columns.phase_id = members.integers("phase_id", "phase_id: bad dtype");
  // The length of seq sets the frame count that the other per-frame members have to match.
  const size_t count = columns.seq.size();
  require(count > 0, "empty session");
  require(columns.monotonic_ns.size() == count && columns.phase_id.size() == count, "seq/mono/phase length mismatch");

  columns.coil_pos_mm = members.doubles("coil_pos_mm", {count, kFingerCount, 3});
  columns.coil_quat_xyzw = members.doubles("coil_quat_xyzw", {count, kFingerCount, 4});
  columns.imu_acc_g = members.doubles("imu_acc_g", {count, kFingerCount, 3});
  columns.imu_gyro_dps = members.doubles("imu_gyro_dps", {count, kFingerCount, 3});
  columns.tx_ahrs_quat_xyzw = members.doubles("tx_ahrs_quat_xyzw", {count, 4});

  columns.coil_valid = members.flags("coil_valid", count * kFingerCount);
  columns.imu_valid = members.flags("imu_valid", count * kFingerCount);
  columns.tx_ahrs_valid = members.flags("tx_ahrs_valid", count);
  // A coarse test with its own message: of 200 frames, at least 10 need a valid attitude. The
  // validation at the end of read_session asks it of every frame.
  const auto with_attitude = static_cast<double>(std::ranges::count(columns.tx_ahrs_valid, true));
  require(with_attitude >= kMinTxAttitudeShare * static_cast<double>(count), "tx_ahrs_valid too sparse");
  return columns;
}

std::string axis_map_source(const Members& members, std::string_view fnim_json) {
  // The caller's map wins over the one named in the archive.
  if (!fnim_json.empty()) return std::string(fnim_json);
  const auto recorded = members.text("fnim_json");
  require(recorded.has_value(), "fnim_json_path empty and npz has no fnim_json metadata");
  return *recorded;
}

CoilFrame coils_of(const Columns& columns, size_t frame, const vx_ik::AxisMap& axis_map) {
  CoilFrame coils;
  for (int finger = 0; finger < kFingerCount; ++finger) {
    // The columns are flat, frame by frame and then finger by finger: frame 2, finger 3 is coil
    // 13, whose position starts at element 39 and whose quaternion starts at 52.
    const size_t coil = frame * kFingerCount + finger;
    coils[finger] = axis_map.apply_recorded(
        {Eigen::Vector3d(&columns.coil_pos_mm[3 * coil]), vx::quat_from_xyzw(&columns.coil_quat_xyzw[4 * coil])});
  }
  return coils;
}

FrameSignals signals_of(const Columns& columns, size_t frame) {
  FrameSignals signals;
  signals.seq = columns.seq[frame];
  signals.phase_id = static_cast<int32_t>(columns.phase_id[frame]);
  for (int finger = 0; finger < kFingerCount; ++finger) {
    const size_t channel = frame * kFingerCount + finger;
    signals.coil_valid[finger] = columns.coil_valid[channel];
    signals.imus[finger] = {Eigen::Vector3d(&columns.imu_acc_g[3 * channel]),
                            Eigen::Vector3d(&columns.imu_gyro_dps[3 * channel]), columns.imu_valid[channel]};
  }
  signals.tx_ahrs_quat = vx::quat_from_xyzw(&columns.tx_ahrs_quat_xyzw[4 * frame]);
  signals.tx_ahrs_valid = columns.tx_ahrs_valid[frame];
  return signals;
}

// Tests the mapped poses, so a value that the axis map makes non-finite is caught too. All frames
// are gone through before anything is thrown, and bad positions are reported ahead of bad
// orientations.
void check_finite(const CoilFrames& frames) {
  bool positions = true;
  bool orientations = true;
  for (const CoilFrame& frame : frames) {
    for (const vx::Pose& coil : frame) {
      positions = positions && coil.position.allFinite();
      orientations = orientations && coil.orientation.coeffs().allFinite();
    }
  }
  require(positions, "non-finite coil_pos_m after axis map");
  require(orientations, "non-finite coil_quat_wxyz after axis map");
}

CalibSession read_session(const Members& members, std::string_view fnim_json) {
  check_schema(members);
  CalibSession session;
  session.hand = read_hand(members);
  const Columns columns = read_columns(members);
  session.fnim_source = axis_map_source(members, fnim_json);
  // Parsed once and ahead of the loop, because each coil pose is converted with it.
  const vx_ik::AxisMap axis_map = required(vx_ik::AxisMap::from_json(session.fnim_source));

  session.monotonic_ns = columns.monotonic_ns;
  for (size_t frame = 0; frame < columns.seq.size(); ++frame) {
    session.coils.push_back(coils_of(columns, frame, axis_map));
    session.signals.push_back(signals_of(columns, frame));
  }
  check_finite(session.coils);
  // Called for its throw alone. It reads session.signals, so it has to follow the loop that fills
  // them.
  required(validate_calib_session(session));
  return session;
}

/// Whatever is thrown becomes the failure.
vx::Result<CalibSession> session_of(vx::Result<NpzArchive> archive, std::string_view fnim_json) {
  // The archive is unwrapped inside the try, so one that could not be read takes the same way out
  // as one with a bad member.
  try {
    return read_session(Members(required(std::move(archive))), fnim_json);
  } catch (const std::exception& error) {
    return vx::Failure{error.what()};
  }
}

}  // namespace

vx::Result<CalibSession> load_calib_session(const std::filesystem::path& path, std::string_view fnim_json) {
  return session_of(read_npz(path), fnim_json);
}

vx::Result<CalibSession> load_calib_session(const vx::CheckedFolder& folder, const std::string& name,
                                            std::string_view fnim_json) {
  return session_of(read_npz(folder, name), fnim_json);
}

}  // namespace vx_calib
