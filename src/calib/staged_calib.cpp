#include "calib/staged_calib.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "base/checked_folder.h"
#include "calib/data/static_window.h"
#include "calib/fit/joint_refinement.h"
#include "calib/judgement.h"
#include "calib/report.h"
#include "calib/stage_contexts.h"
#include "calib/stages/base_translation.h"
#include "calib/stages/stage3.h"
#include "calib/stages/stage4.h"
#include "calib/stages/stage5.h"
#include "calib/user_messages.h"
#include "ik/model/axis_map.h"
#include "ik/model/urdf_provider.h"

namespace vx_calib {
namespace {

using enum StagedCalibStatus;
using Path = StagedCalibState::Path;

/// A trim never leaves less than a still window with a little to spare.
constexpr int kMinTrimmedFrames = 210;

/// Where the refined hand is not a candidate although its solve gave one.
constexpr const char* kRefinedOffTheHandText = "the refined transmitter lies where the stages would not place it";

/// Ends a runner early. Thrown and caught in this file only.
struct Refusal {
  StagedCalibStatus status;
  std::string error_text;
};

template <typename T>
T io_result(vx::Result<T> result) {
  if (!result) throw Refusal{kInputOutput, result.error()};
  return *std::move(result);
}

template <typename T>
T stage_result(vx::Result<T> result) {
  if (!result) throw Refusal{result.error() == kCancelledText ? kCancelled : kStageFailed, result.error()};
  return *std::move(result);
}

void require_order(bool in_order, const char* error_text) {
  if (!in_order) throw Refusal{kOutOfOrder, error_text};
}

/// What the two still gestures have given.
struct StillStages {
  CalibSession open_session;
  CalibSession fist_session;
  Stage1Result stage1;
  Stage2Result stage2;
};

/// The repeated fist serves two stages, and is read only once for both.
struct KeptSession {
  Path path;
  double trim_s = 0.0;
  CalibSession session;
};

}  // namespace

/// A stage is done when its result is there.
struct StagedCalibState::Impl {
  const StagedCalibSetup setup;
  const std::string urdf_uri{vx_ik::kEmbeddedUrdfPath};

  std::optional<CalibIkConfig> config;
  std::optional<HandSeed> seed;
  std::optional<HandSeed> default_hand;                 ///< The seed as given: what a fit has to beat.
  std::string previous_profile;                         ///< The calibration text that stays if nothing better is found.
  std::shared_ptr<const vx::CheckedFolder> recordings;  ///< Where the recordings are read, if not along their paths.
  std::optional<KeptSession> repeated_fist;
  std::optional<CalibSession> thumb_motion;
  std::optional<std::array<CalibSession, 4>> pinch_sessions;

  std::optional<StillStages> still;
  std::optional<CoilRotContext> after_coil_rot;
  std::optional<CoilRotContext> after_stage3;
  std::optional<CoilRotContext> after_stage4;
  std::optional<CoilRotContext> after_stage5;

  CalibReport report{.hand = setup.hand};
  std::string result_toml;

  std::atomic<bool> cancel_requested = false;
  std::mutex message_mutex;
  std::string_view last_message;
  std::string_view last_step;
  std::string last_reason;

  explicit Impl(StagedCalibSetup initial) : setup(std::move(initial)) {}

  /// Calls one of the runners below, and turns its outcome into a status and a message.
  template <typename... Args>
  StagedCalibStatus run(CalibStep which, std::string_view step, void (Impl::*runner)(Args...),
                        std::type_identity_t<Args>... args) {
    last_step = step;
    last_reason.clear();
    std::optional<CalibReport::StepOutcome>& outcome = report.steps[static_cast<int>(which)];
    try {
      check_cancelled();
      (this->*runner)(args...);
    } catch (const Refusal& refusal) {
      last_reason = refusal.error_text;
      outcome = {.ok = false, .reason = refusal.error_text};
      set_message(calib_user_message(refusal.error_text));
      return refusal.status;
    }
    outcome = {.ok = true};
    set_message({});
    return kOk;
  }

  void set_message(std::string_view message) {
    const std::scoped_lock lock(message_mutex);
    last_message = message;
  }

  void check_cancelled() const {
    if (cancel_requested) throw Refusal{kCancelled, kCancelledText};
  }

  void read_config_and_seed() {
    if (!config) {
      config =
          io_result(setup.calib_ik_config_path.empty() ? calib_ik_config_parse_text(embedded_calib_ik_config_toml())
                                                       : calib_ik_config_parse_file(setup.calib_ik_config_path));
    }
    if (!seed) {
      default_hand = io_result(setup.seed_text.empty() ? parse_hand_seed_file(setup.seed_path)
                                                       : parse_hand_seed_text(setup.seed_text));
      default_hand->hand = vx::hand_name(setup.hand);
      seed = starting_seed(*default_hand, setup.hand);
    }
  }

  CalibSession load(const Path& path, double trim_s) const {
    CalibSession session = io_result(recordings ? load_calib_session(*recordings, path.filename(), setup.fnim_json)
                                                : load_calib_session(path, setup.fnim_json));
    // Two gloves that share a parameter directory write to the same files.
    if (session.hand != setup.hand) {
      throw Refusal{kInputOutput, fmt::format("calib session v2: key 'hand' is {}, expected {}",
                                              vx::hand_name(session.hand), vx::hand_name(setup.hand))};
    }
    trim_calib_session(session, kMinTrimmedFrames, trim_s);
    check_cancelled();
    return session;
  }

  void discard_fitted_bones() {
    after_stage3.reset();
    after_stage4.reset();
    after_stage5.reset();
  }

  void feed_stage12(const Path& open_path, const Path& fist_path, double open_trim_s, double fist_trim_s) {
    read_config_and_seed();
    CalibSession open = load(open_path, open_trim_s);
    CalibSession fist = load(fist_path, fist_trim_s);
    const Stage1Result stage1 =
        stage_result(run_stage1(open, fist, config->static_window, fist_sideways_of(*seed, urdf_uri)));
    check_cancelled();
    const Stage2Result stage2 = stage_result(run_stage2(open, fist, *seed, urdf_uri, stage1, &*config));

    seed->palm_mcp_m = stage2.palm_mcp_m;
    still = {std::move(open), std::move(fist), stage1, stage2};
    after_coil_rot.reset();
    discard_fitted_bones();
  }

  void feed_coil_rot(const Path& path, double trim_s) {
    require_order(still.has_value(), "feed_stage12 required before coil_rot");
    CalibSession session = load(path, trim_s);
    const CoilRotResult coil_rot = stage_result(
        run_coil_rot(still->open_session, session, still->stage1, setup.hand, {.fnim_json = setup.fnim_json}));

    repeated_fist = {path, trim_s, std::move(session)};
    after_coil_rot = context_after_coil_rot(*seed, still->stage1, still->stage2, coil_rot);
    discard_fitted_bones();
  }

  void feed_stage3(const Path& path, double trim_s) {
    require_order(after_coil_rot.has_value(), "feed_coil_rot required before stage3");
    if (repeated_fist->path.native() != path.native() || repeated_fist->trim_s != trim_s) {
      repeated_fist = {path, trim_s, load(path, trim_s)};
    }
    const StaticAnchors anchors{stage_result(static_anchor_frames(still->open_session, *config)),
                                stage_result(static_anchor_frames(still->fist_session, *config))};
    check_cancelled();
    CoilRotContext context = *after_coil_rot;
    std::vector<OuterRoundLog> rounds = fit_fingers(anchors, context);
    // Stage2 placed the transmitter with the seed's bones, so part of how far the fingers differ from the seed went
    // into where it sits. Placed again with the fitted bones, it lets the fingers be fitted once more from there.
    if (std::optional<CoilRotContext> replaced = with_transmitter_placed_again(context)) {
      if (std::optional<std::vector<OuterRoundLog>> refitted = fit_fingers_again(anchors, *replaced)) {
        context = *std::move(replaced);
        rounds = *std::move(refitted);
      }
    }

    stage_result(check_transmitter_range(context.base_position, kPlacementMarginM));

    after_stage3 = context;
    after_stage4.reset();
    after_stage5.reset();
    report.stage3.rounds = static_cast<int>(rounds.size());
    if (rounds.empty()) return;
    report.stage3.pos_rmse_m = rounds.back().pos_rmse_m;
    report.stage3.ori_rmse_rad = rounds.back().ori_rmse_rad;
  }

  std::vector<OuterRoundLog> fit_fingers(const StaticAnchors& anchors, CoilRotContext& context) {
    std::vector<OuterRoundLog> rounds =
        stage_result(run_stage3(repeated_fist->session, anchors, context, urdf_uri, *config, &cancel_requested))
            .round_log;
    check_cancelled();
    return rounds;
  }

  /// Fits `context` in place; empty, with the first fit left to stand, when this second fit fails.
  std::optional<std::vector<OuterRoundLog>> fit_fingers_again(const StaticAnchors& anchors, CoilRotContext& context) {
    check_cancelled();
    auto fitted = run_stage3(repeated_fist->session, anchors, context, urdf_uri, *config, &cancel_requested);
    check_cancelled();
    if (!fitted) return std::nullopt;
    return std::move(fitted->round_log);
  }

  /// The context of the first finger fit, with the transmitter placed for the bones that it found and the fingers
  /// starting from those bones. Empty when the still gestures do not allow that transmitter: the first fit stands.
  std::optional<CoilRotContext> with_transmitter_placed_again(const CoilRotContext& fitted) const {
    HandSeed with_fitted_bones = *seed;
    for (const int finger : kFourFingers) with_fitted_bones.bone_lengths[finger] = fitted.bone_lengths[finger];
    const auto placed =
        run_stage2(still->open_session, still->fist_session, with_fitted_bones, urdf_uri, still->stage1, &*config);
    if (!placed) return std::nullopt;

    CoilRotContext context = *after_coil_rot;
    context.base_position = placed->base_translation;
    for (const int finger : kFourFingers) context.bone_lengths[finger] = fitted.bone_lengths[finger];
    return context;
  }

  void feed_stage4(const Path& path, double trim_s) {
    require_order(after_coil_rot.has_value(), "feed_coil_rot required before stage4");
    require_order(after_stage3.has_value(), "feed_stage3 required before stage4");
    CoilRotContext context = context_for_thumb(*after_coil_rot, *after_stage3);
    CalibSession session = load(path, trim_s);
    const Stage4Result thumb = stage_result(run_stage4(session, context, urdf_uri, *config, &cancel_requested));
    check_cancelled();

    thumb_motion = std::move(session);
    after_stage4 = context;
    after_stage5.reset();
    report.stage4 = thumb;
  }

  void feed_stage5(const std::array<Path, 4>& paths, double trim_s) {
    require_order(after_stage3 && after_stage4, "feed_stage3+4 required before stage5");
    std::array<CalibSession, 4> sessions;
    PinchSessions pinches;
    for (size_t i = 0; i < paths.size(); ++i) {
      sessions[i] = load(paths[i], trim_s);
      pinches[i] = &sessions[i];
    }
    CoilRotContext context = with_thumb_of(*after_stage3, *after_stage4);
    stage_result(run_stage5(pinches, context, urdf_uri, *config, &cancel_requested));
    check_cancelled();

    pinch_sessions = std::move(sessions);
    after_stage5 = context;
  }

  void finalize(const Path& report_path) {
    require_order(still.has_value(), "nothing to finalize");
    require_order(after_stage3 && after_stage4, "finalize needs coil_rot + stage3 + stage4");
    auto merged = fitted_seed(*seed, *after_stage3, *after_stage4, after_stage5);
    if (!merged) throw Refusal{kOutOfOrder, merged.error()};
    const Candidate kept = judged_against_others(*merged);
    // The profile from before is kept as it was written.
    const bool previous = kept.which == CandidateHand::kPrevious;
    if (setup.seed_out_path.empty()) {
      result_toml = previous ? previous_profile : write_hand_seed_toml(kept.hand);
    } else {
      io_result(write_hand_seed_file(setup.seed_out_path, kept.hand));
    }
    if (!report_path.empty()) io_result(write_report(report_path, report));
  }

  /// The recordings that the stages fitted: all eight, or without the pinch fit the first four.
  EightSessions fitted_sessions() const {
    EightSessions sessions{&still->open_session, &still->fist_session, &repeated_fist->session, &*thumb_motion};
    if (after_stage5) {
      for (size_t i = 0; i < pinch_sessions->size(); ++i) sessions[4 + i] = &(*pinch_sessions)[i];
    }
    return sessions;
  }

  /// Of the stages' hand, its joint refinement, the default hand with its bones refitted, the default hand and the
  /// profile from before, the one that meets the coils best on frames of the fitted recordings that the refinements
  /// did not draw. The stages fitted their windows whole, so those may be among the frames that they used.
  ///
  /// The coils tell a finger's length well, but hardly where the transmitter sits against the knuckles: a hand placed
  /// a few millimetres off there meets them almost as well, and tracks the fingertips that much off the palm. So a fit
  /// that moved the placement can outscore a default that only has the bones wrong, and track worse. Scores compare
  /// fairly only hands that differ where the coils can tell; so the default takes part with its bones fitted too, and
  /// its placement, which describes the glove, as it is.
  Candidate judged_against_others(const HandSeed& fitted) {
    const EightSessions sessions = fitted_sessions();
    const HandSeed staged = as_written(fitted);
    std::vector<Candidate> candidates{{CandidateHand::kStaged, staged}};
    const GestureSamples drawn = sample_gestures(sessions, *config);
    if (std::optional<HandSeed> refined = refinement_of(staged, RefinedValues::kAll, drawn, report.refinement)) {
      candidates.push_back({CandidateHand::kRefined, *std::move(refined)});
    }
    check_cancelled();
    if (std::optional<HandSeed> bones =
            refinement_of(*default_hand, RefinedValues::kBones, drawn, report.default_bones)) {
      candidates.push_back({CandidateHand::kDefaultBones, *std::move(bones)});
    }
    check_cancelled();
    candidates.push_back({CandidateHand::kDefault, *default_hand});
    if (std::optional<HandSeed> before = previous_hand()) candidates.push_back({CandidateHand::kPrevious, *before});

    const GestureSamples unseen = sample_gestures(sessions, *config, FrameDraw::kBetween);
    report.judgement = judge_hands(candidates, unseen, *config, urdf_uri);
    check_cancelled();
    // Scores that are no numbers leave the stages' hand, which passed every stage's checks.
    const CandidateHand kept = report.judgement.made ? report.judgement.kept : CandidateHand::kStaged;
    report.refinement.adopted = kept == CandidateHand::kRefined;
    report.default_bones.adopted = kept == CandidateHand::kDefaultBones;
    return *std::ranges::find(candidates, kept, &Candidate::which);
  }

  /// The joint refinement of `start` as written, where its solve gave a usable hand that the stages would accept; its
  /// outcome goes into `outcome` either way.
  std::optional<HandSeed> refinement_of(const HandSeed& start, RefinedValues refitted, const GestureSamples& samples,
                                        CalibReport::Refinement& outcome) {
    outcome = {.ran = true};
    try {
      const RecordedHandFit angles = explain_recordings(start, samples, *config, urdf_uri);
      check_cancelled();
      RefinementOutcome refined = refine_jointly(start, *seed, samples, angles, *config, urdf_uri, refitted);
      outcome.termination = refined.termination;
      outcome.iterations = refined.iterations;
      outcome.initial_cost = refined.initial_cost;
      outcome.final_cost = refined.final_cost;
      outcome.failure = refined.failure;
      if (!refined.hand) return std::nullopt;
      HandSeed written = as_written(*refined.hand);
      // A refinement may move the transmitter too, and must leave it where the stages would have accepted it.
      if (!check_transmitter_range(written.base_position, kPlacementMarginM)) {
        outcome.failure = kRefinedOffTheHandText;
        return std::nullopt;
      }
      return written;
    } catch (const std::exception& error) {
      // A refinement whose geometry cannot be built gives no hand to be judged.
      outcome.failure = error.what();
      return std::nullopt;
    }
  }

  /// The profile from before as a hand of this side, where it reads as one.
  std::optional<HandSeed> previous_hand() const {
    if (previous_profile.empty()) return std::nullopt;
    vx::Result<HandSeed> read = parse_hand_seed_text(previous_profile);
    if (!read || read->hand != vx::hand_name(setup.hand)) return std::nullopt;
    return *std::move(read);
  }
};

StagedCalibState::StagedCalibState(StagedCalibSetup setup) : impl_(std::make_unique<Impl>(std::move(setup))) {}

StagedCalibState::~StagedCalibState() = default;

StagedCalibStatus StagedCalibState::feed_stage12(const Path& open_static, const Path& fist_static, double open_trim_s,
                                                 double fist_trim_s) {
  return impl_->run(CalibStep::kStage12, "feed_stage12 (open_static, fist_static)", &Impl::feed_stage12, open_static,
                    fist_static, open_trim_s, fist_trim_s);
}

StagedCalibStatus StagedCalibState::feed_coil_rot(const Path& repeated_fist, double trim_s) {
  return impl_->run(CalibStep::kCoilRot, "feed_coil_rot (repeated_fist)", &Impl::feed_coil_rot, repeated_fist, trim_s);
}

StagedCalibStatus StagedCalibState::feed_stage3(const Path& repeated_fist, double trim_s) {
  return impl_->run(CalibStep::kStage3, "feed_stage3 (repeated_fist)", &Impl::feed_stage3, repeated_fist, trim_s);
}

StagedCalibStatus StagedCalibState::feed_stage4(const Path& thumb_motion, double trim_s) {
  return impl_->run(CalibStep::kStage4, "feed_stage4 (thumb_motion)", &Impl::feed_stage4, thumb_motion, trim_s);
}

StagedCalibStatus StagedCalibState::feed_stage5(const std::array<Path, 4>& pinches, double trim_s) {
  return impl_->run(CalibStep::kStage5, "feed_stage5 (pinch_thumb_index, _middle, _ring, _pinky)", &Impl::feed_stage5,
                    pinches, trim_s);
}

StagedCalibStatus StagedCalibState::feed_all(const GesturePaths& paths) {
  using enum CalibGesture;
  StagedCalibStatus status = feed_stage12(paths[kOpenStatic], paths[kFistStatic]);
  if (status == kOk) status = feed_coil_rot(paths[kRepeatedFist]);
  if (status == kOk) status = feed_stage3(paths[kRepeatedFist]);
  if (status == kOk) status = feed_stage4(paths[kThumbMotion]);
  if (status != kOk) return status;
  return feed_stage5(
      {paths[kPinchThumbIndex], paths[kPinchThumbMiddle], paths[kPinchThumbRing], paths[kPinchThumbPinky]});
}

StagedCalibStatus StagedCalibState::finalize(const Path& report_path) {
  return impl_->run(CalibStep::kFinalize, "finalize", &Impl::finalize, report_path);
}

const std::string& StagedCalibState::result_toml() const { return impl_->result_toml; }

std::string_view StagedCalibState::last_step() const { return impl_->last_step; }

const std::string& StagedCalibState::last_reason() const { return impl_->last_reason; }

std::string StagedCalibState::last_message() const {
  const std::scoped_lock lock(impl_->message_mutex);
  return std::string(impl_->last_message);
}

void StagedCalibState::request_cancel() { impl_->cancel_requested = true; }

void StagedCalibState::set_previous_profile(std::string calibration_toml) {
  impl_->previous_profile = std::move(calibration_toml);
}

void StagedCalibState::read_recordings_from(std::shared_ptr<const vx::CheckedFolder> folder) {
  impl_->recordings = std::move(folder);
}

const CalibReport& StagedCalibState::report() const { return impl_->report; }

std::unique_ptr<StagedCalibState> staged_calib_create(vx::Hand hand, std::string_view seed_text,
                                                      std::string_view fnim_json, const Path& seed_out_path) {
  if (seed_text.empty() || !vx_ik::is_json_text(fnim_json)) return nullptr;
  return std::make_unique<StagedCalibState>(
      StagedCalibSetup{hand, std::string(seed_text), std::string(fnim_json), seed_out_path});
}

std::string_view staged_calib_fnim_json() { return vx_ik::embedded_fnim_json(); }

}  // namespace vx_calib
