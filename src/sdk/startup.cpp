#include "sdk/startup.h"

#include <fmt/core.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/log.h"
#include "base/ownership.h"
#include "ik/hand_profile.h"
#include "ik/model/hand_calibration.h"
#include "link/serial_port.h"
#include "sdk/embedded_models.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

/// Empty when the directory is there, or has been made, and this process may create files in it.
std::string unwritable_reason(const fs::path& directory) {
  make_directories(directory);
  return ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? "" : error_text(errno);
}

/// The same for a parameter folder, which must also be this user's own: what it holds is loaded.
std::string unusable_reason(const fs::path& directory) {
  if (std::string problem = unwritable_reason(directory); !problem.empty()) return problem;
  return foreign_directory_control(directory);
}

/// Like `ik_tracker_create`, but says why a calibration is refused.
std::unique_ptr<vx_ik::IkTracker> create_tracker(std::string_view calibration, Hand hand, Clock& clock,
                                                 std::string_view source) {
  try {
    return std::make_unique<vx_ik::IkTracker>(calibration, hand, clock);
  } catch (const std::exception& refusal) {
    verbose_log("the hand tracker refused {}: {}\n", source, refusal.what());
  } catch (...) {
    verbose_log("the hand tracker refused {}\n", source);
  }
  return nullptr;
}

}  // namespace

fs::path default_param_dir(const std::optional<fs::path>& library) {
  const fs::path here = fs::path(".") / "param";
  if (!library) return here;
  const fs::path beside = library->parent_path() / "param";
  const std::string reason = unusable_reason(beside);
  if (reason.empty()) return beside;
  verbose_log("param_dir {} cannot be used ({}), taking {}\n", beside.native(), reason, here.native());
  return here;
}

void report_hand(std::optional<Hand> configured, Hand glove) {
  if (configured && *configured != glove) {
    verbose_log("hand: the glove says it is a {} hand; tracking it as the configured {} hand\n", hand_name(glove),
                hand_name(*configured));
  }
}

void report_profile_folder(const fs::path& profile) {
  const fs::path folder = profile.has_parent_path() ? profile.parent_path() : fs::path(".");
  const std::string reason = unwritable_reason(folder);
  if (!reason.empty()) {
    verbose_log("hand profile: {} cannot be written ({}): a calibration will not be stored\n", folder.native(), reason);
  }
}

fs::path Startup::hand_profile_path(Hand hand) const {
  return configured_profile.empty() ? fs::path(fmt::format("hand_profile_{}.bin", hand_name(hand)))
                                    : configured_profile;
}

std::optional<Startup> read_config(const vx_sdk_config& config) {
  Startup startup{.bridge = {text_or_empty(config.port), config.baud, text_or_empty(config.param_dir)},
                  .configured_profile = text_or_empty(config.hand_profile_path)};
  BridgeConfig& bridge = startup.bridge;
  if (config.port == nullptr || bridge.port.empty()) {
    verbose_log("mag_bridge_create: port is {}\n", config.port == nullptr ? "null" : "empty");
    return std::nullopt;
  }
  if (!is_supported_baud(config.baud)) {
    verbose_log("mag_bridge_create: unsupported baud {}\n", config.baud);
    return std::nullopt;
  }
  if (config.hand > VX_SDK_HAND_RIGHT) {
    verbose_log("config: hand {} is none of 0 (automatic), 1 (left), 2 (right)\n", config.hand);
    return std::nullopt;
  }
  if (config.hand != VX_SDK_HAND_AUTO) {
    if (startup.configured_profile.empty()) {
      verbose_log("config: hand {} is given without a hand_profile_path\n", config.hand);
      return std::nullopt;
    }
    bridge.hand = config.hand == VX_SDK_HAND_LEFT ? Hand::kLeft : Hand::kRight;
  }
  if (bridge.param_dir.empty()) bridge.param_dir = default_param_dir(library_file());
  bridge.rt_dir = bridge.param_dir / ".rt";
  return startup;
}

bool unpack_models(const Startup& startup) {
  const BridgeConfig& bridge = startup.bridge;
  // Whoever can change the folder can change the models and the recordings in it.
  if (const std::string problem = foreign_directory_control(bridge.param_dir); !problem.empty()) {
    verbose_log("param_dir {}: {}\n", bridge.param_dir.native(), problem);
    return false;
  }
  if (bridge.hand) return unpack_embedded_models(bridge.rt_dir, *bridge.hand);
  return unpack_embedded_models(bridge.rt_dir, Hand::kLeft) && unpack_embedded_models(bridge.rt_dir, Hand::kRight);
}

std::unique_ptr<vx_ik::IkTracker> start_hand_tracker(const fs::path& profile, Hand hand, Clock& clock) {
  // The entry itself: a link that leads nowhere is still a profile, one that cannot be read.
  std::error_code error;
  const fs::file_status entry = fs::symlink_status(profile, error);
  if (!fs::status_known(entry)) {
    verbose_log("hand profile {}: {}\n", profile.native(), error.message());
    return nullptr;
  }
  if (fs::exists(entry)) {
    vx::Result<std::string> calibration = vx::Failure{"cannot read profile"};
    try {
      calibration = vx_ik::read_hand_profile(profile);
    } catch (const std::exception& failure) {
      calibration = vx::Failure{failure.what()};  // libcrypto's, which is not the profile's fault.
    }
    if (!calibration) {
      verbose_log("hand profile {}: {}\n", profile.native(), calibration.error());
      return nullptr;
    }
    auto tracker = create_tracker(*calibration, hand, clock, profile.native());
    if (tracker) verbose_log("hand profile: tracking the calibration in {}\n", profile.native());
    return tracker;
  }
  auto tracker = create_tracker(vx_ik::default_hand_calibration_toml(hand), hand, clock, "the default calibration");
  if (tracker) {
    verbose_log("hand profile: no file at {}: tracking the default {} hand until a calibration is solved\n",
                profile.native(), hand_name(hand));
  }
  return tracker;
}

}  // namespace vx
