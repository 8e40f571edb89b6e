#include "sdk/startup.h"

#include <fmt/core.h>

#include "base/files.h"
#include "ik/model/hand_calibration.h"
#include "sdk/embedded_models.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

fs::path default_param_dir() { return library_file().value_or("./").parent_path() / "param"; }

}  // namespace

fs::path Startup::hand_profile_path(Hand hand) const {
  return configured_profile.empty() ? fs::path(fmt::format("hand_profile_{}.bin", hand_name(hand)))
                                    : configured_profile;
}

std::optional<Startup> read_config(const vx_sdk_config& config) {
  Startup startup{.bridge = {text_or_empty(config.port), config.baud, text_or_empty(config.param_dir)},
                  .configured_profile = text_or_empty(config.hand_profile_path)};
  BridgeConfig& bridge = startup.bridge;
  if (bridge.port.empty() || config.hand > VX_SDK_HAND_RIGHT) return std::nullopt;
  if (config.hand != VX_SDK_HAND_AUTO) {
    if (startup.configured_profile.empty()) return std::nullopt;
    bridge.hand = config.hand == VX_SDK_HAND_LEFT ? Hand::kLeft : Hand::kRight;
  }
  if (bridge.param_dir.empty()) bridge.param_dir = default_param_dir();
  bridge.rt_dir = bridge.param_dir / ".rt";
  return startup;
}

bool unpack_models(const Startup& startup) {
  const BridgeConfig& bridge = startup.bridge;
  if (bridge.hand) return unpack_embedded_models(bridge.rt_dir, *bridge.hand);
  return unpack_embedded_models(bridge.rt_dir, Hand::kLeft) && unpack_embedded_models(bridge.rt_dir, Hand::kRight);
}

std::unique_ptr<vx_ik::IkTracker> start_hand_tracker(const fs::path& profile, Hand hand, Clock& clock) {
  // The entry itself: a link that leads nowhere is still a profile, one that cannot be read.
  std::error_code error;
  const fs::file_status entry = fs::symlink_status(profile, error);
  if (!fs::status_known(entry)) return nullptr;
  if (fs::exists(entry)) return vx_ik::ik_tracker_create_from_profile(profile, hand, clock);
  return vx_ik::ik_tracker_create(vx_ik::default_hand_calibration_toml(hand), hand, clock);
}

}  // namespace vx
