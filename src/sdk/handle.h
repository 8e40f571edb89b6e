// One open glove as the host sees it. The exports check their arguments and call this; the results are theirs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/checked_folder.h"
#include "calib/data/recording.h"
#include "calib/staged_calib.h"
#include "link/bridge.h"
#include "sdk/hand_tracking.h"
#include "vx_sdk.h"

/// For one thread at a time. The reader thread never touches it, only the bridge inside.
struct vx_sdk_handle {
 public:
  /// Null on failure, which has been reported unless it was the configuration that was refused.
  static std::unique_ptr<vx_sdk_handle> create(const vx_sdk_config& config,
                                               const vx::BridgeEnvironment& environment = {});

  vx::Hand hand() const { return bridge_->hand(); }
  vx_sdk_result query_device_info(vx_sdk_device_info& out);

  vx_sdk_result poll(vx_sdk_hand_frame& out);
  vx_sdk_result poll_coils(vx_sdk_coil_frame& out);

  /// The last frame that either poll took.
  const std::optional<vx::MagBridgeFrame>& last_frame() const { return last_frame_; }

  vx::HandTracking& tracking() { return tracking_; }
  const vx::HandTracking& tracking() const { return tracking_; }

  void set_mag_guard(vx_sdk_mag_guard mode);
  vx_sdk_mag_guard mag_guard() const { return guard_mode_; }

  vx_sdk_result calib_start(vx_calib::CalibGesture gesture);
  vx_sdk_result calib_stop();
  vx_sdk_result calib_solve();

  /// Makes a hand calibration the wearer's profile and tracks with it, or else changes nothing.
  vx_sdk_result adopt_calibration(std::string_view calibration_toml);

 private:
  vx_sdk_handle(std::filesystem::path hand_profile_path, std::optional<vx::CheckedFolder> profile_folder,
                std::shared_ptr<const vx::CheckedFolder> param_folder, vx::Clock& clock,
                std::unique_ptr<vx::MagBridge> bridge, vx::HandTracking tracking);

  const vx::MagBridgeFrame* take_new_frame();
  /// The profile's folder from the start, or else as it is now, kept from then on.
  vx::Result<> hold_profile_folder();
  /// Whether the gesture's archive is there in the recordings' folder; if not, the developer's log says why.
  bool is_recorded(vx_calib::CalibGesture gesture, const vx::Result<vx::CheckedFolder>& recordings) const;
  /// All stages and the merge, up to the first that fails, which the developer's log names with the engine's message.
  bool run_calibration_stages(vx_calib::StagedCalibState& engine) const;

  std::filesystem::path hand_profile_path_;
  /// Held from the start, or from the first gesture where it was not there then: the profile is written where it was
  /// checked, whatever becomes of its path.
  std::optional<vx::CheckedFolder> profile_folder_;
  std::shared_ptr<const vx::CheckedFolder> param_folder_;  ///< Where the recordings go, as checked at the start.
  vx::Clock& clock_;
  std::unique_ptr<vx::MagBridge> bridge_;
  vx::HandTracking tracking_;
  vx_sdk_mag_guard guard_mode_ = VX_SDK_GUARD_STANDARD;
  std::optional<vx::MagBridgeFrame> last_frame_;
  vx_calib::GestureRecorder recorder_;
};
