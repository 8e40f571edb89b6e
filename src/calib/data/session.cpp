/*
 * Measures time between a session's frames, refuses sessions with incomplete or implausible
 * signals, and cuts a session to its beginning. The frame search rests on elapsed_ns, and trimming
 * rests on that search. Validation only reads, while trimming resizes the three per-frame vectors
 * to one length.
 */
#include "calib/data/session.h"

#include <fmt/core.h>

#include <algorithm>
#include <functional>

#include "base/median.h"

namespace vx_calib {
namespace {

/// Accelerations in g are near 1; the sensor's raw counts are in the thousands.
constexpr double kMaxMedianAcceleration = 20.0;

bool complete(const FrameSignals& frame) {
  return frame.tx_ahrs_valid && std::ranges::all_of(frame.coil_valid, std::identity()) &&
         std::ranges::all_of(frame.imus, &FingerImu::valid);
}

}  // namespace

double CalibSession::elapsed_ns(int from, int to) const {
  // Subtracted unsigned, since a signed difference could overflow, which is undefined. A step back
  // in time wraps round and turns negative in the signed cast: from 5 to 3 gives 2^64 - 2, read as
  // -2.
  const uint64_t difference = static_cast<uint64_t>(monotonic_ns[to]) - static_cast<uint64_t>(monotonic_ns[from]);
  return static_cast<double>(static_cast<int64_t>(difference));
}

int CalibSession::first_frame_after(int from, double duration_ns, int not_before) const {
  int frame = std::max(from, not_before);
  while (frame < n_frames() && elapsed_ns(from, frame) < duration_ns) ++frame;
  return frame;
}

vx::Result<> validate_calib_session(const CalibSession& session) {
  if (session.schema_version < kSessionSchemaVersion) return vx::Failure{"staged calib requires schema v2"};
  if (const auto lacking = std::ranges::count_if(session.signals, std::not_fn(complete)); lacking > 0) {
    return vx::Failure{
        fmt::format("{}/{} frames lack 5x coil_valid + 5x imu_valid + tx_ahrs_valid", lacking, session.n_frames())};
  }

  std::vector<double> magnitudes;
  for (const FrameSignals& frame : session.signals) {
    for (const FingerImu& imu : frame.imus) {
      if (!imu.acc_g.allFinite() || !imu.gyro_dps.allFinite()) {
        return vx::Failure{"non-finite imu_acc_g / imu_gyro_dps"};
      }
      magnitudes.push_back(imu.acc_g.norm());
    }
  }
  // Reached when there are no signals at all, for which the count above finds nothing lacking.
  if (magnitudes.empty()) return vx::Failure{"empty imu_acc_g"};
  if (const double typical = vx::median_of<double>(magnitudes); typical > kMaxMedianAcceleration) {
    return vx::Failure{fmt::format("imu_acc_g median |a|={:.6f} looks like ADC, expected physical g (~1)", typical)};
  }
  return {};
}

void trim_calib_session(CalibSession& session, int min_frames, double duration_s) {
  if (!(duration_s > 0)) return;
  // The added nanosecond keeps a frame that lies exactly on the limit: 0.5 s searches for
  // 500,000,001 ns, so a frame at 500,000,000 stays.
  const int first_beyond = session.first_frame_after(0, std::trunc(duration_s * vx::kNsPerS) + 1);
  const int kept = std::max(first_beyond, std::min(min_frames, session.n_frames()));
  session.monotonic_ns.resize(kept);
  session.coils.resize(kept);
  session.signals.resize(kept);
}

}  // namespace vx_calib
