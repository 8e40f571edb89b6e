/*
 * Turns calibration files into a running pipeline and passes the sample bytes to it. Each loader
 * fills a selection with one source per channel; `Impl::load` then replaces the pipeline and
 * registers the channels one by one, collecting a report for each. The loader writes the reports
 * out as lines and calls `start` only if at least one channel was loaded, which lets
 * `processBytes` through. The guard level and the reference attitudes stay in `Impl` from one load
 * to the next.
 */
#include "magsensor/runtime/runtime.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/text.h"
#include "geometry/rotation.h"
#include "magsensor/orientation/mlp_setup.h"
#include "magsensor/runtime/calibration_selection.h"
#include "magsensor/runtime/pipeline.h"

namespace velmora_magsensor {
namespace {

/// How the loading of one channel went.
struct ChannelReport {
  int channel;
  SelectionKind kind;
  bool has_imu = false;
  // Empty when the channel was loaded, otherwise the text of the exception that stopped it.
  std::optional<std::string> failure = std::nullopt;

  std::string_view label() const { return channel == vx::kWrist ? "wrist" : vx::kFingerNames[channel]; }

  // `{0}` is used twice, so the mapped channel is the channel itself: channel 2 begins with "Ch2("
  // and ends with "mapped_calib_ch=2".
  std::string loaded_line() const {
    return fmt::format("Ch{0}({1}) loaded [{2}] {3} mapped_calib_ch={0}", channel, label(), kind_name(kind),
                       has_imu ? "IMU" : "mag-only");
  }

  std::string initialized_line() const {
    return fmt::format("Channel {0} ({1}) initialized {2} [{3}] mapped_calib_ch={0}", channel, label(),
                       has_imu ? "with IMU fusion" : "(mag-only)", kind_name(kind));
  }
};

// Channels that were not selected have no report, so they count neither as loaded nor as failed.
auto loaded_count(const std::vector<ChannelReport>& reports) {
  return std::ranges::count_if(reports, [](const ChannelReport& report) { return !report.failure; });
}

}  // namespace

/// What outlives a load, and the pipeline, which does not.
class Runtime::Impl {
 public:
  /// Starts afresh and registers every selected channel that can be read.
  std::vector<ChannelReport> load(const CalibrationSelection& selection, vx::Hand new_hand) {
    // Must come first, because `load_channel` registers into the new pipeline. The old one is gone
    // from here on, even if no channel can be loaded.
    resetSession(new_hand);
    std::vector<ChannelReport> reports;
    for (int channel = 0; channel < vx::kChannelCount; ++channel) {
      if (selection[channel]) reports.push_back(load_channel(channel, *selection[channel]));
    }
    return reports;
  }

  /// After a load that succeeded.
  void start(Lines* notes = nullptr, Lines* warnings = nullptr) {
    initialized = true;
    mlp.initMlp(hand, notes, warnings);
  }

  vx::Hand hand = vx::Hand::kLeft;
  // Set only by `start`, when a pipeline exists, so `processBytes` can use the pipeline without
  // testing it for null.
  bool initialized = false;
  GuardLevel guard_level = GuardLevel::kStrict;
  vx::PerChannel<std::optional<Eigen::Quaterniond>> reference_quat;
  MlpSetup mlp;
  StatusLog log;
  // Null until the first load. It keeps references to the predictor and the log, so it is declared
  // after them and destroyed before them.
  std::unique_ptr<Pipeline> pipeline;

 private:
  void resetSession(vx::Hand new_hand) {
    pipeline = std::make_unique<Pipeline>(new_hand, mlp.predictor(), log);
    hand = new_hand;
    log.forget_last_line();
    mlp.reset_for_loading();
  }

  // An exception becomes a report here, so one unreadable channel does not keep the others from
  // loading.
  ChannelReport load_channel(int channel, const ChannelSource& source) {
    try {
      const ChannelModelParams model = load_model(source, channel);
      pipeline->registerChannel(channel, model, guard_level);
      return {.channel = channel, .kind = source.kind, .has_imu = model.has_imu_R_ic};
    } catch (const std::exception& error) {
      return {.channel = channel, .kind = source.kind, .failure = error.what()};
    }
  }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() = default;

bool Runtime::initializeDecoupled(const std::vector<std::filesystem::path>& paths, vx::Hand hand, Lines& info,
                                  Lines& errors) {
  std::vector<CalibrationFile> files;
  for (const std::filesystem::path& path : paths) {
    // An empty path still takes its place in the list, because the position of a file decides its
    // channel.
    files.push_back(path.empty() ? CalibrationFile{} : read_calibration_file(path));
  }
  return initializeDecoupled(files, hand, info, errors);
}

bool Runtime::initializeDecoupled(const std::vector<CalibrationFile>& files, vx::Hand hand, Lines& info,
                                  Lines& errors) {
  // The transmitter's file alone tracks nothing. The check also keeps `files.size() - 1` below
  // from wrapping round on an empty list.
  if (files.size() < 2) {
    errors.emplace_back("No finger paths provided.");
    return false;
  }
  CalibrationSelection selection;
  // File 0 belongs to the transmitter, so channel n takes file n + 1: four files fill channels 0
  // to 2. Files beyond the last channel are ignored.
  for (size_t channel = 0; channel < std::min(selection.size(), files.size() - 1); ++channel) {
    if (!files[channel + 1].path.empty())
      selection[channel] = {SelectionKind::kDecoupled, files[channel + 1], files[0]};
  }

  info.push_back("TX gold: " + files[0].path.string());
  const std::vector<ChannelReport> reports = impl_->load(selection, hand);
  for (const ChannelReport& report : reports) {
    if (report.failure) {
      errors.push_back(fmt::format("Ch{} load fail: {}", report.channel, *report.failure));
    } else {
      info.push_back(report.loaded_line());
    }
  }
  if (loaded_count(reports) == 0) {
    errors.emplace_back("No fingers loaded.");
    return false;
  }
  // The file count includes the transmitter's file and the skipped entries: seven files with one
  // empty path give at most 5 fingers from 7 files.
  info.push_back(fmt::format("Init {} fingers from {} param files", loaded_count(reports), files.size()));
  // No lists are passed, so notes about the models do not reach `info` or `errors`; `mlpStatus`
  // gives them.
  impl_->start();
  return true;
}

bool Runtime::initializeJointBundle(const std::filesystem::path& path, vx::Hand hand, Lines& info, Lines& errors) {
  CalibrationSelection selection;
  // The file is read once and every channel gets the same content; `load_model` is told which
  // channel it is for.
  selection.fill(ChannelSource{SelectionKind::kJointBundle, read_calibration_file(path)});

  // A bundle need not have every channel, so one that fails is not worth a line.
  const std::vector<ChannelReport> reports = impl_->load(selection, hand);
  for (const ChannelReport& report : reports) {
    if (!report.failure) info.push_back(report.loaded_line());
  }
  if (loaded_count(reports) == 0) {
    errors.emplace_back("No channels loaded from joint bundle.");
    return false;
  }
  info.push_back(fmt::format("Init {} channels from joint bundle {}", loaded_count(reports), path.string()));
  impl_->start();
  return true;
}

bool Runtime::initialize(const std::filesystem::path& path, vx::Hand hand, Lines* info, Lines* errors) {
  // Cleared before anything can fail, so input stays ignored even when examining the path throws.
  impl_->initialized = false;
  // Lives until the function returns, so it spans the load and the setup of the models.
  const StatusLog::InfoSink sink(impl_->log, info);
  const CalibrationSelection selection = select_calibration(path);
  if (std::ranges::none_of(selection, [](const auto& source) { return source.has_value(); })) {
    vx::add_line(errors, "Calibration selection is invalid or empty.");
    return false;
  }

  const std::vector<ChannelReport> reports = impl_->load(selection, hand);
  for (const ChannelReport& report : reports) {
    if (report.failure) {
      vx::add_line(errors, fmt::format("Channel {} init failed: {}", report.channel, *report.failure));
    } else {
      vx::add_line(info, report.initialized_line());
    }
  }
  if (loaded_count(reports) == 0) {
    vx::add_line(errors, "No channels initialized.");
    return false;
  }
  vx::add_line(info, fmt::format("Velmora runtime initialized with {} channels (hand={})", loaded_count(reports),
                                 vx::hand_name(hand)));
  // Warnings about the models go to `errors`, so that list may have lines although the call
  // returns true.
  impl_->start(info, errors);
  return true;
}

void Runtime::setMlpModelDirectory(const std::filesystem::path& directory,
                                   std::shared_ptr<const vx::CheckedFolder> folder) {
  // Until a load succeeds the glove's hand is not known: the loader then makes the attempt, for that hand.
  const std::optional<vx::Hand> hand = impl_->initialized ? std::optional(impl_->hand) : std::nullopt;
  impl_->mlp.setMlpModelDirectory(directory.string(), hand, std::move(folder));
}

std::string Runtime::mlpStatus() const {
  const MlpSetup& mlp = impl_->mlp;
  // An error from the setup takes precedence over the predictor's own status.
  return mlp.mlp_error().empty() ? mlp.predictor().statusText() : mlp.mlp_error();
}

void Runtime::setGuardLevel(GuardLevel level) {
  // Kept for `load_channel`, which hands it to each channel of a later pipeline; the call below
  // reaches only the channels that are loaded now.
  impl_->guard_level = level;
  if (impl_->pipeline) impl_->pipeline->setGuardLevel(level);
}

void Runtime::setChannelReferenceQuat(int channel, const Eigen::Quaterniond& attitude) {
  if (channel < 0 || channel >= vx::kChannelCount) return;
  // A quaternion of almost no length has no direction to normalise. One that is refused leaves the
  // channel's earlier attitude in place.
  if (attitude.coeffs().allFinite() && attitude.norm() > vx::kTrackingMinNorm)
    impl_->reference_quat[channel] = attitude.normalized();
}

const vx::PerChannel<std::optional<Eigen::Quaterniond>>& Runtime::channelReferenceQuats() const {
  return impl_->reference_quat;
}

void Runtime::processBytes(vx::ByteView bytes, std::vector<RuntimeFrame>& frames) {
  // Bytes that arrive before a successful load are dropped, not kept for later.
  if (!impl_->initialized) return;
  impl_->mlp.ensureMlp(impl_->hand);
  impl_->pipeline->processBytes(bytes, frames);
}

Runtime::Lines Runtime::statusLog() const { return impl_->log.lines(); }

}  // namespace velmora_magsensor
