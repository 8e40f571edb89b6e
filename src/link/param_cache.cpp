#include "link/param_cache.h"

#include <fmt/chrono.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "base/ownership.h"
#include "link/param_transfer.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using velmora_magsensor::CalibrationFile;

constexpr std::string_view kTransmitter = "TX";
constexpr std::string_view kReceiver = "RX";
constexpr std::string_view kUntrustedExtension = ".untrusted";

/// How the names of one module's files begin.
std::string module_stem(std::string_view prefix, std::string_view serial) {
  return fmt::format("{}_{}_", prefix, serial);
}

std::string param_file_name(std::string_view prefix, std::string_view serial) {
  return fmt::format("{}{:%y%m%d%H%M}{}", module_stem(prefix, serial), fmt::localtime(std::time(nullptr)),
                     kParamExtension);
}

/// The glove's name for a file, cut down to a name inside the cache.
std::string param_file_basename(std::string_view name) {
  std::string basename(name.substr(name.find_last_of("/\\") + 1));
  if (!basename.ends_with(kParamExtension)) basename += kParamExtension;
  return basename;
}

/// Whether a look-up would take a file of this name for some module's.
bool has_cache_entry_form(std::string_view name) {
  constexpr size_t kSerialOffset = 3;
  constexpr size_t kSerialDigits = 24;
  if (name.size() < kSerialOffset) return false;
  const std::string_view serial = name.substr(kSerialOffset, kSerialDigits);
  return serial.find_first_not_of("0123456789ABCDEF") == std::string_view::npos &&
         (name.starts_with(module_stem(kTransmitter, serial)) || name.starts_with(module_stem(kReceiver, serial)));
}

/// The glove's choice, unless that would overwrite another module's file or pass for one.
std::string receiver_file_name(std::string_view offered, std::string_view serial, const ParamFiles& taken) {
  if (offered.empty()) return param_file_name(kReceiver, serial);
  const std::string name = param_file_basename(offered);
  const bool in_use =
      std::ranges::any_of(taken, [&](const CalibrationFile& file) { return file.path.filename() == name; });
  const bool foreign = has_cache_entry_form(name) && !name.starts_with(module_stem(kReceiver, serial));
  return in_use || foreign ? param_file_name(kReceiver, serial) : name;
}

/// What was received, as it is stored: the runtime takes these bytes, not the file.
std::optional<CalibrationFile> save_param_file(const CheckedFolder& cache, const std::string& name, ByteView data) {
  const fs::path path = cache.path() / name;
  if (const ReplaceResult written = cache.replace(name, data, 0644); !written) {
    verbose_log("glove_param: failed to write {}: {}\n", path.native(), failure_text(written));
    return std::nullopt;
  }
  verbose_log("glove_param: saved {} ({} bytes)\n", path.native(), data.size());
  return CalibrationFile{path, std::string(data.begin(), data.end())};
}

/// The module's file in the cache, read through the folder that was checked. One that cannot be read is not used.
std::optional<CalibrationFile> read_cached_param(const CheckedFolder& cache, std::string_view prefix,
                                                 std::string_view serial) {
  const std::optional<fs::path> cached = find_cached_param(cache, prefix, serial);
  if (!cached) return std::nullopt;
  Result<std::string> content = cache.read(cached->filename(), velmora_magsensor::kMaxCalibrationFileSize);
  if (!content) {
    verbose_log("glove_param: passed over {}\n", content.error());
    return std::nullopt;
  }
  return CalibrationFile{*cached, *std::move(content)};
}

std::optional<CalibrationFile> transmitter_file(SerialPort& port, const CheckedFolder& cache, std::string_view serial) {
  if (auto cached = read_cached_param(cache, kTransmitter, serial)) {
    verbose_log("glove_param: TX cache hit {}\n", cached->path.native());
    return cached;
  }
  const auto data = download_transmitter_params(port);
  if (!data) return std::nullopt;
  return save_param_file(cache, param_file_name(kTransmitter, serial), *data);
}

std::optional<CalibrationFile> receiver_file(SerialPort& port, const CheckedFolder& cache, const GloveInfo& info,
                                             int channel, const ParamFiles& taken) {
  if (info.rx_serial[channel] == SerialNumber{}) return std::nullopt;
  const std::string serial = format_serial(info.rx_serial[channel]);
  if (auto cached = read_cached_param(cache, kReceiver, serial)) {
    verbose_log("glove_param: RX ch{} cache hit {}\n", channel, cached->path.native());
    return cached;
  }
  if (info.calib_flag[channel] == 0) {
    verbose_log("glove_param: ch{} no calib_flag, skip RX\n", channel);
    return std::nullopt;
  }
  const auto params = download_receiver_params(port, channel);
  if (!params) return std::nullopt;
  return save_param_file(cache, receiver_file_name(params->file_name, serial, taken), params->data);
}

/// A file of the cache that others may have written, left by an earlier version under a umask of 002, say. Its content
/// is no more trustworthy than those who could have written it, and mending its mode would not make it so. Renamed
/// once to a name that no look-up takes, it is kept, as the cache deletes nothing, and is never taken for the module's
/// file, even once its mode is mended.
void set_aside(const CheckedFolder& folder, const CheckedFolder::Entry& entry) {
  const fs::path path = folder.path() / entry.name;
  const std::string aside = entry.name + std::string(kUntrustedExtension);
  const Result<> renamed = folder.rename(entry.name, aside);
  verbose_log("glove_param: {} {} (user {}, mode {:04o}), which others may have written{}\n",
              renamed ? "set aside" : "passed over", path.native(), entry.status.st_uid, entry.status.st_mode & 07777,
              renamed ? ", as " + aside : "; it cannot be set aside: " + renamed.error());
}

}  // namespace

ParamFiles download_glove_params(SerialPort& port, const CheckedFolder& param_folder, const GloveInfo& info) {
  const std::string tx_serial = format_serial(info.tx_serial);
  const Result<CheckedFolder> cache =
      param_folder.open_folder(fs::path(tx_serial) / "calib_param_dec", /*create=*/true);
  if (!cache) {
    verbose_log("glove_param: the cache cannot be used: {}; or set param_dir to a folder of your own\n", cache.error());
    user_message("手套参数加载失败。\n");
    return {};
  }

  const auto transmitter = transmitter_file(port, *cache, tx_serial);
  if (!transmitter) return {};

  ParamFiles paths = {*transmitter};
  int receivers = 0;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (auto receiver = receiver_file(port, *cache, info, channel, paths)) {
      paths.resize(1 + channel);
      paths.push_back(*std::move(receiver));
      ++receivers;
    }
  }
  if (receivers == 0) {
    const bool none_flagged = info.calib_flag == PerChannel<uint8_t>{};
    verbose_log("glove_param: no usable RX under {}{}\n", cache->path().native(),
                none_flagged ? " (calib_flag all 0)" : "");
    user_message("手套手指参数不完整，请重新插拔 USB。\n");
    return {};
  }
  verbose_log("glove_param: decoupled {} paths (tx + {} rx) under {}\n", paths.size(), receivers,
              cache->path().native());
  return paths;
}

std::optional<fs::path> find_cached_param(const CheckedFolder& folder, std::string_view prefix,
                                          std::string_view serial) {
  const std::string stem = module_stem(prefix, serial);
  const CheckedFolder::Entry* newest = nullptr;
  const std::vector<CheckedFolder::Entry> entries = folder.entries();
  const auto written = [](const CheckedFolder::Entry& entry) {
    return std::pair(entry.status.st_mtim.tv_sec, entry.status.st_mtim.tv_nsec);
  };
  for (const CheckedFolder::Entry& entry : entries) {
    if (!entry.name.starts_with(stem) || !entry.name.ends_with(kParamExtension) || !S_ISREG(entry.status.st_mode)) {
      continue;
    }
    if (const fs::path path = folder.path() / entry.name; !foreign_control(entry.status, path).empty()) {
      set_aside(folder, entry);
      continue;
    }
    if (newest == nullptr || written(entry) > written(*newest)) newest = &entry;
  }
  if (newest == nullptr) return std::nullopt;
  return folder.path() / newest->name;
}

}  // namespace vx
