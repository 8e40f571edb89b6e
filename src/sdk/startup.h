// The steps of opening a glove that concern the host's configuration and the files it names.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/checked_folder.h"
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

/// "param" beside the library if it is there or can be made there, passes the checked walk and may be written; else
/// "./param".
std::filesystem::path default_param_dir(const std::optional<std::filesystem::path>& library);

/// Holds the parameter folder in `bridge`, made where it is missing, and its model folder ".rt", for its owner only and
/// without the built-in texts that an earlier version left there, as the runtime's `rt_dir`. False where a step is not
/// this user's own or root's, or others may change it, or a folder cannot be made: the developer's log says which step,
/// and how to mend it.
bool open_param_folder(BridgeConfig& bridge);

/// Tells the developer when the configured hand overrides the one that the glove reports.
void report_hand(std::optional<Hand> configured, Hand glove);

/// The profile's folder, which is not made. Empty where it is not there, which leaves the default calibration, and
/// tells the developer now, not after a whole calibration, that a calibration cannot be stored. Null where it is there
/// but fails the walk, which the developer's log names: whoever controls the folder would choose the hand that is
/// tracked.
Result<std::optional<CheckedFolder>> open_profile_folder(const std::filesystem::path& profile);

/// From the profile in `folder`, or from the default calibration if there is nothing at that path or no folder. A
/// profile that is there but cannot be used gives null: tracking some other hand instead would go unnoticed. The
/// developer's log says why.
std::unique_ptr<vx_ik::IkTracker> start_hand_tracker(const std::optional<CheckedFolder>& folder,
                                                     const std::filesystem::path& profile, Hand hand, Clock& clock);

}  // namespace vx
