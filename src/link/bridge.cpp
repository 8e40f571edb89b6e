#include "link/bridge.h"

#include <cerrno>

#include "base/log.h"
#include "link/requests.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

void log_open_failure(const std::string& port, int reason) {
  verbose_log("mag_bridge_create: open {} failed: {}\n", port, error_text(reason));
}

/// Whether the reason for which a port did not open says that the name leads to no device, or to something that is
/// no terminal (a folder, a regular file). A refused access says so too when what is there is no device at all.
bool names_no_serial_device(const std::string& port, int reason) {
  switch (reason) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EISDIR:
    case ENOTTY:
      return true;
    case EACCES:
    case EPERM: {
      std::error_code error;
      const fs::file_status entry = fs::status(port, error);
      return fs::exists(entry) && !fs::is_character_file(entry);
    }
    default:
      return false;
  }
}

/// The cache needs a directory. A lone parameter file cannot stand in for one: a transmitter and a receiver take two.
bool can_hold_parameters(const fs::path& param_dir) {
  std::error_code error;
  if (fs::is_directory(param_dir, error)) return true;
  if (fs::is_regular_file(param_dir, error) && param_dir.extension() == kParamExtension) {
    verbose_log("mag_bridge_create: decoupled needs TX+RX paths, got 1\n");
  } else {
    verbose_log("glove_param: not a directory or .param file: {}\n", param_dir.native());
  }
  return false;
}

std::shared_ptr<const CheckedFolder> checked_param_folder(const BridgeConfig& config) {
  if (config.param_folder) return config.param_folder;
  Result<CheckedFolder> folder = CheckedFolder::open(config.param_dir);
  if (!folder) {
    verbose_log("glove_param: param_dir {} cannot be used: {}\n", config.param_dir.native(), folder.error());
    return nullptr;
  }
  return std::make_shared<const CheckedFolder>(*std::move(folder));
}

std::optional<GloveInfo> identify_glove(SerialPort& port, const BridgeConfig& config) {
  const auto info = query_glove_info(port);
  if (!info) {
    log_silent_port("mag_bridge_create", config.port, config.baud);
    return std::nullopt;
  }
  if (info->tx_serial == SerialNumber{}) {
    user_message("读不到手套信息，请重新插拔 USB。\n");
    verbose_log("glove_param: the glove's information gives a TX SN of all zeros\n");
    return std::nullopt;
  }
  verbose_log("glove_param: TX SN={} hand_type={} other_calib={}\n", format_serial(info->tx_serial), info->hand_type,
              info->other_calib);
  return info;
}

}  // namespace

std::unique_ptr<MagBridge> MagBridge::create(const BridgeConfig& config, const BridgeEnvironment& environment) {
  if (config.param_dir.empty()) {
    verbose_log("mag_bridge_create: params path is null or empty\n");
    return nullptr;
  }
  auto port = environment.open_port(config.port, config.baud);
  if (!port) {
    const int reason = errno;
    user_message(names_no_serial_device(config.port, reason)
                     ? "打不开串口（没有这个设备，或它不是串口），请检查端口名。\n"
                     : "打不开串口（权限不够或已被占用）。\n");
    log_open_failure(config.port, reason);
    return nullptr;
  }
  if (!can_hold_parameters(config.param_dir)) return nullptr;
  const auto param_folder = checked_param_folder(config);
  if (!param_folder) return nullptr;
  const auto info = identify_glove(*port, config);
  if (!info) return nullptr;
  const ParamFiles paths = download_glove_params(*port, *param_folder, *info);
  if (paths.empty()) return nullptr;

  start_streaming(*port);  // The samples wait in the driver until the reader starts.
  std::unique_ptr<MagBridge> bridge(new MagBridge(config, environment, *info));
  if (!bridge->load_runtime(paths)) return nullptr;
  bridge->reader_.start(std::move(port));
  return bridge;
}

MagBridge::MagBridge(const BridgeConfig& config, const BridgeEnvironment& environment, const GloveInfo& info)
    : config_(config),
      environment_(environment),
      hand_(config.hand.value_or(info.hand())),
      glove_hand_(info.hand()),
      tx_serial_(info.tx_serial),
      reader_(runtime_, environment.clock, environment.pulses) {}

bool MagBridge::load_runtime(const ParamFiles& paths) {
  // First, or the loader would look for models and an inference library around the host's working directory.
  if (!config_.rt_dir.empty()) runtime_.setMlpModelDirectory(config_.rt_dir, config_.model_folder);

  velmora_magsensor::Runtime::Lines info;
  velmora_magsensor::Runtime::Lines errors;
  if (runtime_.initializeDecoupled(paths, hand_, info, errors)) return true;

  user_message("手套参数加载失败。\n");
  verbose_log("mag_bridge_create: Runtime initialize failed ({} paths)\n", paths.size());
  for (const auto* lines : {&errors, &info}) {
    for (const std::string& line : *lines) verbose_log("magpose: {}\n", line);
  }
  return false;
}

std::optional<GloveInfo> MagBridge::query_device_info() {
  auto port = reader_.stop();
  if (!port) return reconnect();
  const auto info = query_glove_info(*port);
  start_streaming(*port);
  reader_.start(std::move(port));
  return info;
}

std::optional<GloveInfo> MagBridge::reconnect() {
  auto port = environment_.open_port(config_.port, config_.baud);
  if (!port) {
    log_open_failure(config_.port, errno);
    return std::nullopt;
  }
  const auto info = query_glove_info(*port);
  start_streaming(*port);  // Whichever glove this is, it is not left mute.
  if (!info || info->tx_serial != tx_serial_) return std::nullopt;
  reader_.start(std::move(port));
  return info;
}

}  // namespace vx
