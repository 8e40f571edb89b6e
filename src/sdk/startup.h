// The steps of opening a glove that concern the host's configuration and the files it names.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "ik/tracker.h"
#include "link/bridge.h"
#include "vx_sdk.h"

namespace vx {

/// A `vx_sdk_config` with its texts copied and its defaults filled in.
struct Startup {
  BridgeConfig bridge;
  std::filesystem::path configured_profile;

  /// The default is named after the hand, which only the glove may know.
  std::filesystem::path hand_profile_path(Hand hand) const;
};

/// Empty for a configuration that is refused, which touches no file. Says why in the developer's log.
std::optional<Startup> read_config(const vx_sdk_config& config);

/// "param" beside the library if it is there or can be made there, is this user's own and may be written; else
/// "./param".
std::filesystem::path default_param_dir(const std::optional<std::filesystem::path>& library);

/// Writes the position models of the configured hand, or of both while the hand is not known. Refuses a parameter
/// folder that is not this user's own or root's, or that others may write.
[[nodiscard]] bool unpack_models(const Startup& startup);

/// Tells the developer when the configured hand overrides the one that the glove reports.
void report_hand(std::optional<Hand> configured, Hand glove);

/// Makes the profile's folder, and tells the developer now, not after a whole calibration, when it cannot be written.
void report_profile_folder(const std::filesystem::path& profile);

/// From the profile, or from the default calibration if there is nothing at that path. A profile that is there but
/// cannot be used gives null: tracking some other hand instead would go unnoticed. The developer's log says why.
std::unique_ptr<vx_ik::IkTracker> start_hand_tracker(const std::filesystem::path& profile, Hand hand, Clock& clock);

}  // namespace vx
