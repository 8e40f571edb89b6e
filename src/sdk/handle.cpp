#include "sdk/handle.h"

#include <fmt/core.h>

#include <bit>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "calib/data/hand_seed.h"
#include "calib/staged_calib.h"
#include "calib/user_messages.h"
#include "ik/hand_profile.h"
#include "sdk/output_records.h"
#include "sdk/startup.h"

namespace fs = std::filesystem;

namespace {

std::string_view status_name(vx_calib::StagedCalibStatus status) {
  using enum vx_calib::StagedCalibStatus;
  switch (status) {
    case kOk:
      return "ok";
    case kInputOutput:
      return "input or output failed";
    case kStageFailed:
      return "stage failed";
    case kCancelled:
      return "cancelled";
    case kOutOfOrder:
      return "out of order";
  }
  return "unknown status";
}

/// How a joint refinement ended where it gave no hand: which refinement it was, what it would have given, and which
/// hand the judgement kept without it.
void log_failed_refinement(const vx_calib::CalibReport::Refinement& refinement, std::string_view which,
                           vx_calib::CandidateHand gives, vx_calib::CandidateHand kept) {
  if (!refinement.ran || refinement.failure.empty()) return;
  // A refinement that could not be set up never reached the solver, which names how a solve ended.
  const std::string how = refinement.termination.empty()
                              ? std::string()
                              : fmt::format(" ({} after {} iterations)", refinement.termination, refinement.iterations);
  vx::verbose_log("calib_solve: {} gave no hand{}: {}; with no {} hand judged, the {} hand stands\n", which, how,
                  refinement.failure, vx_calib::candidate_name(gives), vx_calib::candidate_name(kept));
}

/// Every refinement that gave no hand, as `log_failed_refinement` tells it.
void log_failed_refinements(const vx_calib::CalibReport& report) {
  using vx_calib::CandidateHand;
  const CandidateHand kept = report.judgement.kept;
  log_failed_refinement(report.refinement, "the joint refinement of the staged hand", CandidateHand::kRefined, kept);
  log_failed_refinement(report.default_bones, "the refit of the default hand's bones", CandidateHand::kDefaultBones,
                        kept);
}

/// Whether the recordings' folder is there but may not be used, as the developer's line then says after `refusal`. One
/// that is not there yet is no reason to refuse.
bool refuses_recordings(const vx::Result<vx::CheckedFolder>& recordings, std::string_view refusal) {
  if (recordings || recordings.failure().error_number == ENOENT) return false;
  vx::verbose_log("{}: {}; or set param_dir to a folder of your own\n", refusal, recordings.error());
  return true;
}

/// Every candidate's score, the kept one's first: "refined 1.2e-05; staged 1.5e-05, default 0.00031". Where none
/// scored a number, the stages' hand was kept unscored, and the line says so.
std::string judgement_scores(const vx_calib::CalibReport::Judgement& judgement) {
  using vx_calib::CandidateHand;
  if (!judgement.made) return "none scored a number";
  std::string scores =
      fmt::format("{} {:.3g}", vx_calib::candidate_name(judgement.kept), *judgement.score_of(judgement.kept));
  const char* separator = "; ";
  for (int i = 0; i < vx_calib::kCandidateHands; ++i) {
    const auto which = static_cast<CandidateHand>(i);
    if (which == judgement.kept || !judgement.scores[i]) continue;
    scores += fmt::format("{}{} {:.3g}", separator, vx_calib::candidate_name(which), *judgement.scores[i]);
    separator = ", ";
  }
  return scores;
}

}  // namespace

std::unique_ptr<vx_sdk_handle> vx_sdk_handle::create(const vx_sdk_config& config,
                                                     const vx::BridgeEnvironment& environment) {
  auto startup = vx::read_config(config);
  if (!startup) return nullptr;

  const bool folders_held = vx::open_param_folder(startup->bridge);
  const auto axis_map = vx_ik::AxisMap::from_json(vx_ik::embedded_fnim_json());
  if (!axis_map) vx::verbose_log("the built-in axis map: {}\n", axis_map.error());
  if (!folders_held || !axis_map) {
    vx::user_message("内部资源解包失败。\n");
    return nullptr;
  }

  auto bridge = vx::MagBridge::create(startup->bridge, environment);
  if (!bridge) return nullptr;

  const vx::Hand hand = bridge->hand();
  vx::report_hand(startup->bridge.hand, bridge->glove_hand());
  const fs::path profile = startup->hand_profile_path(hand);
  auto profile_folder = vx::open_profile_folder(profile);
  auto tracker = profile_folder ? vx::start_hand_tracker(*profile_folder, profile, hand, environment.clock) : nullptr;
  if (!tracker) {
    vx::user_message("手部跟踪启动失败。\n");
    return nullptr;
  }
  return std::unique_ptr<vx_sdk_handle>(new vx_sdk_handle(profile, *std::move(profile_folder),
                                                          startup->bridge.param_folder, environment.clock,
                                                          std::move(bridge), {hand, *axis_map, std::move(tracker)}));
}

vx_sdk_handle::vx_sdk_handle(fs::path hand_profile_path, std::optional<vx::CheckedFolder> profile_folder,
                             std::shared_ptr<const vx::CheckedFolder> param_folder, vx::Clock& clock,
                             std::unique_ptr<vx::MagBridge> bridge, vx::HandTracking tracking)
    : hand_profile_path_(std::move(hand_profile_path)),
      profile_folder_(std::move(profile_folder)),
      param_folder_(std::move(param_folder)),
      clock_(clock),
      bridge_(std::move(bridge)),
      tracking_(std::move(tracking)) {}

vx_sdk_result vx_sdk_handle::query_device_info(vx_sdk_device_info& out) {
  const auto info = bridge_->query_device_info();
  if (!info) return VX_SDK_FAILED;
  out = std::bit_cast<vx_sdk_device_info>(*info);
  return VX_SDK_OK;
}

vx_sdk_result vx_sdk_handle::poll(vx_sdk_hand_frame& out) {
  if (bridge_->disconnected()) return VX_SDK_FAILED;
  const vx::MagBridgeFrame* frame = take_new_frame();
  out = frame != nullptr ? tracking_.track(*frame) : tracking_.repeat();
  return VX_SDK_OK;
}

vx_sdk_result vx_sdk_handle::poll_coils(vx_sdk_coil_frame& out) {
  if (bridge_->disconnected()) return VX_SDK_FAILED;
  if (const vx::MagBridgeFrame* frame = take_new_frame()) {
    vx::write_coil_frame(*frame, hand(), out);
  } else {
    out.status = VX_SDK_FRAME_UNCHANGED;
  }
  return VX_SDK_OK;
}

const vx::MagBridgeFrame* vx_sdk_handle::take_new_frame() {
  const auto frame = bridge_->frames().newer_than(last_frame_ ? last_frame_->publish_counter : 0);
  if (!frame) return nullptr;
  last_frame_ = frame;
  recorder_.append(*frame);
  return &*last_frame_;
}

void vx_sdk_handle::set_mag_guard(vx_sdk_mag_guard mode) {
  using velmora_magsensor::GuardLevel;
  guard_mode_ = mode;
  tracking_.set_gating_enabled(mode != VX_SDK_GUARD_OFF);
  if (mode == VX_SDK_GUARD_OFF) return;
  bridge_->request_guard_level(mode == VX_SDK_GUARD_STRICT ? GuardLevel::kStrict : GuardLevel::kStandard);
}

vx_sdk_result vx_sdk_handle::calib_start(vx_calib::CalibGesture gesture) {
  if (recorder_.recording()) return VX_SDK_WRONG_STATE;
  // Before anything is recorded: a calibration whose profile cannot be stored would be lost at its end. The folder
  // that is held is where it will be written, whatever its path leads to now.
  vx::Result<> writable = vx_ik::can_write_hand_profile(hand_profile_path_);
  if (writable) writable = hold_profile_folder();
  if (writable) writable = profile_folder_->can_create_files();
  if (!writable) {
    vx::verbose_log(
        "calib_start: the hand profile {} cannot be written ({}): set hand_profile_path to a file in a "
        "folder of your own that you may write\n",
        hand_profile_path_.native(), writable.error());
    return VX_SDK_FAILED;
  }
  // Likewise the recordings' folder, which an earlier version may have left writable by the group. One that is not
  // there yet is made when the first recording is stored.
  if (refuses_recordings(vx_calib::open_recordings_folder(*param_folder_),
                         "calib_start: the recordings cannot be stored")) {
    return VX_SDK_FAILED;
  }
  return recorder_.start(hand(), gesture) ? VX_SDK_OK : VX_SDK_WRONG_STATE;
}

vx::Result<> vx_sdk_handle::hold_profile_folder() {
  if (profile_folder_) return {};
  vx::Result<vx::CheckedFolder> folder = vx_ik::open_profile_folder(hand_profile_path_);
  if (!folder) return folder.failure();
  profile_folder_ = *std::move(folder);
  return {};
}

vx_sdk_result vx_sdk_handle::calib_stop() {
  using StopResult = vx_calib::GestureRecorder::StopResult;
  const StopResult result = recorder_.stop(*param_folder_);
  if (result == StopResult::kNotRecording) return VX_SDK_WRONG_STATE;
  return result == StopResult::kWritten ? VX_SDK_OK : VX_SDK_FAILED;
}

vx_sdk_result vx_sdk_handle::calib_solve() {
  if (recorder_.recording()) {
    vx::verbose_log("calib_solve: a gesture is being recorded\n");
    return VX_SDK_WRONG_STATE;
  }
  // Read through the parameter folder that is held, so that what is judged is what was recorded. Without the folder no
  // gesture counts as recorded.
  vx::Result<vx::CheckedFolder> recordings = vx_calib::open_recordings_folder(*param_folder_);
  // A folder that is there but cannot be used, say made writable by the group since, holds the recordings still.
  if (refuses_recordings(recordings, "calib_solve: the recordings cannot be read")) return VX_SDK_FAILED;
  for (const vx_calib::CalibGesture gesture : vx_calib::kGestures) {
    if (!is_recorded(gesture, recordings)) return VX_SDK_WRONG_STATE;
  }

  const auto seed = vx_calib::embedded_hand_seed_toml(hand());
  const auto engine = vx_calib::staged_calib_create(hand(), seed, vx_calib::staged_calib_fnim_json());
  if (!engine) {
    vx::verbose_log("calib_solve: the engine refused its built-in seed or axis map\n");
    return VX_SDK_FAILED;
  }
  engine->read_recordings_from(std::make_shared<const vx::CheckedFolder>(*std::move(recordings)));
  // The profile that the glove has now stays unless a hand that meets the coils better is found. It is read from the
  // folder that the new one will be written to, so that the file judged is the file replaced.
  if (hold_profile_folder()) {
    if (auto before = vx_ik::read_hand_profile(*profile_folder_, hand_profile_path_.filename())) {
      engine->set_previous_profile(*std::move(before));
    }
  }
  if (!run_calibration_stages(*engine)) return VX_SDK_STAGE_FAILED;
  if (engine->result_toml().empty()) {
    vx::verbose_log("calib_solve: the engine gave no calibration\n");
    return VX_SDK_FAILED;
  }
  const vx_sdk_result adopted = adopt_calibration(engine->result_toml());
  if (adopted == VX_SDK_OK) {
    const vx_calib::CalibReport& report = engine->report();
    log_failed_refinements(report);
    vx::verbose_log("calib_solve: stored {} for the {} hand, keeping the {} hand (scores by the coils: {})\n",
                    hand_profile_path_.native(), vx::hand_name(hand()), vx_calib::candidate_name(report.judgement.kept),
                    judgement_scores(report.judgement));
  }
  return adopted;
}

bool vx_sdk_handle::is_recorded(vx_calib::CalibGesture gesture, const vx::Result<vx::CheckedFolder>& recordings) const {
  const fs::path& archive = recorder_.paths()[gesture];
  const std::string_view name = vx_calib::gesture_name(gesture);
  if (archive.empty()) {
    vx::verbose_log("calib_solve: {} has not been recorded\n", name);
    return false;
  }
  const vx::Result<bool> there = recordings ? recordings->holds(archive.filename()) : recordings.failure();
  if (there && *there) return true;
  vx::verbose_log("calib_solve: the recording of {} is gone: {}\n", name,
                  there ? archive.native() + ": no such file" : there.error());
  return false;
}

bool vx_sdk_handle::run_calibration_stages(vx_calib::StagedCalibState& engine) const {
  using vx_calib::StagedCalibStatus;
  StagedCalibStatus status = engine.feed_all(recorder_.paths());
  if (status == StagedCalibStatus::kOk) status = engine.finalize();
  if (status == StagedCalibStatus::kOk) return true;
  const std::string message = engine.last_message();
  vx::verbose_log("calib_solve: {} failed ({}): {} ({}); {}\n", engine.last_step(), status_name(status),
                  vx_calib::calib_message_in_english(message), message, engine.last_reason());
  return false;
}

vx_sdk_result vx_sdk_handle::adopt_calibration(std::string_view calibration_toml) {
  // The tracker comes first: a profile that it refuses would fail every later start.
  auto tracker = vx_ik::ik_tracker_create(calibration_toml, hand(), clock_);
  if (!tracker || !tracking_.prepare(*tracker)) {
    vx::verbose_log("calib_solve: the hand tracker refused the fitted calibration\n");
    return VX_SDK_TRACKER_FAILED;
  }
  vx::Result<> saved = hold_profile_folder();
  if (saved) saved = vx_ik::write_hand_profile_file(*profile_folder_, hand_profile_path_.filename(), calibration_toml);
  if (!saved) {
    vx::verbose_log("calib_solve: cannot write the hand profile {} ({})\n", hand_profile_path_.native(), saved.error());
    return VX_SDK_FAILED;
  }
  tracking_.replace_tracker(std::move(tracker));
  return VX_SDK_OK;
}
