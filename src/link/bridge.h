// An open glove: its port, its tracking runtime and the thread that runs the one into the other.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/checked_folder.h"
#include "link/glove_info.h"
#include "link/param_cache.h"
#include "link/reader.h"

namespace vx {

struct BridgeConfig {
  std::string port;
  int baud = kDefaultBaud;
  std::filesystem::path param_dir;  ///< Must exist.
  /// `param_dir` as the start checked it, where the cache is kept. Without it the bridge walks `param_dir` itself.
  std::shared_ptr<const CheckedFolder> param_folder = {};
  std::optional<Hand> hand = {};      ///< If empty, the glove says which hand it is.
  std::filesystem::path rt_dir = {};  ///< Where the position models are, if anywhere.
  /// `rt_dir` as the start checked it, through which its scaler files are read. Without it they are read along the
  /// path.
  std::shared_ptr<const CheckedFolder> model_folder = {};
};

/// What a bridge takes from the system, for tests to replace.
struct BridgeEnvironment {
  std::function<std::unique_ptr<SerialPort>(const std::string& path, int baud)> open_port = serial_open;
  Clock& clock = monotonic_clock();
  PulseRegistry& pulses = pr_pulse_registry();
};

/// For one host thread at a time.
class MagBridge {
 public:
  /// Opens the port, fetches the glove's parameters and starts tracking. Null on failure, which has been reported.
  static std::unique_ptr<MagBridge> create(const BridgeConfig& config, const BridgeEnvironment& environment = {});

  /// The configured hand, or else the glove's.
  Hand hand() const { return hand_; }
  /// The hand that the glove says it is.
  Hand glove_hand() const { return glove_hand_; }
  bool disconnected() const { return reader_.disconnected(); }
  const FrameExchange& frames() const { return reader_.frames(); }
  void request_guard_level(velmora_magsensor::GuardLevel level) { reader_.request_guard_level(level); }

  /// Interrupts the stream to ask the glove about itself. After a disconnection it opens the port again, and stays
  /// disconnected unless the same transmitter answers: the runtime holds that one's parameters.
  std::optional<GloveInfo> query_device_info();

 private:
  MagBridge(const BridgeConfig& config, const BridgeEnvironment& environment, const GloveInfo& info);

  bool load_runtime(const ParamFiles& paths);
  std::optional<GloveInfo> reconnect();

  BridgeConfig config_;
  BridgeEnvironment environment_;
  Hand hand_;
  Hand glove_hand_;
  SerialNumber tx_serial_;
  velmora_magsensor::Runtime runtime_;
  MagBridgeReader reader_;  ///< After the runtime, so that it has stopped before the runtime goes.
};

}  // namespace vx
