/*
 * Turns the host's configuration into a parameter folder and a hand tracker. `read_config` checks
 * the codes and texts and settles `param_dir`, which `open_param_folder` then opens, together with
 * the model folder in it. `open_profile_folder` yields the optional folder that
 * `start_hand_tracker` reads the calibration from. Refusals go to the log and come back as an
 * empty optional, false, a failure or null, so the caller has to look at each result before it
 * takes the next step.
 */
#include "sdk/startup.h"

#include <fmt/core.h>

#include <array>
#include <cerrno>

#include "base/log.h"
#include "ik/hand_profile.h"
#include "ik/model/hand_calibration.h"
#include "link/serial_port.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModelFolder = ".rt";

/// Texts that are built in and read from memory, which an earlier version left in the model folder. A copy on disk
/// would only mislead.
constexpr std::array kStaleFiles = {"fnim_default.json", "hand_seed_left.toml", "hand_seed_right.toml",
                                    "hand_calibration_left.toml", "hand_calibration_right.toml"};

// A `std::string` must not be built from a null pointer. Null and "" become the same here, so
// `read_config` looks at `config.port` itself to tell them apart in its message.
std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

/// The folder, made where it is missing, if it passes the walk and this process may create files in it.
Result<CheckedFolder> usable_folder(const fs::path& directory) {
  // Merely asking makes the folder. Passing the walk does not prove that this process may write
  // there, hence the second question.
  Result<CheckedFolder> folder = CheckedFolder::open(directory, /*create=*/true);
  if (!folder) return folder;
  if (Result<> writable = folder->can_create_files(); !writable) return writable.failure();
  return folder;
}

/// Where scaler files may replace the built-in tables, and the search for the inference library starts. The models
/// themselves are never written: the interpreter is handed the library's own bytes.
Result<CheckedFolder> prepare_model_folder(const CheckedFolder& param_folder) {
  // Opened through the checked parent and not by its full path, so that a path redirected in the
  // meantime cannot lead elsewhere.
  Result<CheckedFolder> models = param_folder.open_folder(kModelFolder, /*create=*/true);
  if (!models) return models;
  // What fails here changes nothing that matters.
  static_cast<void>(models->set_permissions(0700));
  // A name that is not there counts as removed, so this can run at every start.
  for (const char* name : kStaleFiles) static_cast<void>(models->remove(name));
  return models;
}

/// Like `ik_tracker_create`, but says why a calibration is refused.
std::unique_ptr<vx_ik::IkTracker> create_tracker(std::string_view calibration, Hand hand, Clock& clock,
                                                 std::string_view source) {
  try {
    // The constructor refuses a calibration by throwing. Caught here, every refusal reaches the
    // callers as null.
    return std::make_unique<vx_ik::IkTracker>(calibration, hand, clock);
  } catch (const std::exception& refusal) {
    verbose_log("the hand tracker refused {}: {}\n", source, refusal.what());
  } catch (...) {
    verbose_log("the hand tracker refused {}\n", source);
  }
  return nullptr;
}

std::unique_ptr<vx_ik::IkTracker> start_from_default(const fs::path& profile, Hand hand, Clock& clock) {
  // The line about the default hand is logged only once the tracker exists; otherwise it would
  // follow a refusal and contradict it.
  auto tracker = create_tracker(vx_ik::default_hand_calibration_toml(hand), hand, clock, "the default calibration");
  if (tracker) {
    verbose_log("hand profile: no file at {}: tracking the default {} hand until a calibration is solved\n",
                profile.native(), hand_name(hand));
  }
  return tracker;
}

}  // namespace

fs::path default_param_dir(const std::optional<fs::path>& library) {
  const fs::path here = fs::path(".") / "param";
  if (!library) return here;
  const fs::path beside = library->parent_path() / "param";
  // Opened only to learn whether it can be used: the path is returned, and `open_param_folder`
  // walks it again. The fallback is not tried here, so its failure shows up there.
  const Result<CheckedFolder> folder = usable_folder(beside);
  if (folder) return beside;
  verbose_log("param_dir {} cannot be used ({}), taking {}\n", beside.native(), folder.error(), here.native());
  return here;
}

bool open_param_folder(BridgeConfig& bridge) {
  Result<CheckedFolder> folder = CheckedFolder::open(bridge.param_dir, /*create=*/true);
  // A failure to open the outer folder is carried into `models`, so the one check below covers
  // both steps.
  Result<CheckedFolder> models = folder ? prepare_model_folder(*folder) : folder.failure();
  if (!models) {
    verbose_log("param_dir {} cannot be used: {}; or set param_dir to a folder of your own\n",
                bridge.param_dir.native(), models.error());
    return false;
  }
  // `bridge` is changed only from here on, with both folders open; a false return leaves it as it
  // was.
  bridge.param_folder = std::make_shared<const CheckedFolder>(*std::move(folder));
  // Read before the next line moves the folder out of `models`.
  bridge.rt_dir = models->path();
  bridge.model_folder = std::make_shared<const CheckedFolder>(*std::move(models));
  return true;
}

// Only logs. The configured hand is not applied here, and an unset or matching one stays silent.
void report_hand(std::optional<Hand> configured, Hand glove) {
  if (configured && *configured != glove) {
    verbose_log("hand: the glove says it is a {} hand; tracking it as the configured {} hand\n", hand_name(glove),
                hand_name(*configured));
  }
}

Result<std::optional<CheckedFolder>> open_profile_folder(const fs::path& profile) {
  Result<CheckedFolder> folder = vx_ik::open_profile_folder(profile);
  if (folder) {
    // Not a reason to refuse: a folder that cannot be written may still hold a profile that can be
    // read.
    if (Result<> writable = folder->can_create_files(); !writable) {
      verbose_log("hand profile: {} cannot be written ({}): a calibration will not be stored\n",
                  folder->path().native(), writable.error());
    }
    return std::optional(*std::move(folder));
  }
  // Absence is a success with an empty optional, for which `start_hand_tracker` takes the default.
  // Any other reason, EACCES for example, stays a failure, so that an existing profile is not
  // silently passed over.
  const int reason = folder.failure().error_number;
  if (reason == ENOENT || reason == ENOTDIR) {
    verbose_log("hand profile: the folder of {} cannot be used ({}): a calibration will not be stored\n",
                profile.native(), folder.error());
    return std::optional<CheckedFolder>();
  }
  verbose_log("hand profile {} cannot be used: {}; or set hand_profile_path to a file in a folder of your own\n",
              profile.native(), folder.error());
  return folder.failure();
}

fs::path Startup::hand_profile_path(Hand hand) const {
  // The default is a bare file name, so it is taken relative to the working directory.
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
  // Right is the highest code, so 3 is the first to be refused.
  if (config.hand > VX_SDK_HAND_RIGHT) {
    verbose_log("config: hand {} is none of 0 (automatic), 1 (left), 2 (right)\n", config.hand);
    return std::nullopt;
  }
  if (config.hand != VX_SDK_HAND_AUTO) {
    if (startup.configured_profile.empty()) {
      verbose_log("config: hand {} is given without a hand_profile_path\n", config.hand);
      return std::nullopt;
    }
    // Automatic and the codes above right are gone by now, so what is not left is right.
    bridge.hand = config.hand == VX_SDK_HAND_LEFT ? Hand::kLeft : Hand::kRight;
  }
  // Kept for last because looking for the default may make a folder, which a refused configuration
  // must not do.
  if (bridge.param_dir.empty()) bridge.param_dir = default_param_dir(library_file());
  return startup;
}

std::unique_ptr<vx_ik::IkTracker> start_hand_tracker(const std::optional<CheckedFolder>& folder,
                                                     const fs::path& profile, Hand hand, Clock& clock) {
  if (!folder) return start_from_default(profile, hand, clock);
  // The entry itself: a link is still a profile, one that is not read.
  const Result<bool> there = folder->holds(profile.filename());
  // Failing to look is not the same as finding nothing: the default would hide a profile that may
  // well be there.
  if (!there) {
    verbose_log("hand profile: {}\n", there.error());
    return nullptr;
  }
  if (!*there) return start_from_default(profile, hand, clock);

  // Only a starting value: the read or the handler below replaces it.
  Result<std::string> calibration = Failure{"cannot read profile"};
  try {
    calibration = vx_ik::read_hand_profile(*folder, profile.filename());
  } catch (const std::exception& failure) {
    calibration = Failure{failure.what()};  // libcrypto's, which is not the profile's fault.
  }
  if (!calibration) {
    verbose_log("hand profile {}: {}\n", profile.native(), calibration.error());
    return nullptr;
  }
  // A calibration that the tracker refuses ends in null too; the default is not tried in its
  // place.
  auto tracker = create_tracker(*calibration, hand, clock, profile.native());
  if (tracker) verbose_log("hand profile: tracking the calibration in {}\n", profile.native());
  return tracker;
}

}  // namespace vx
