// The calibration engine: eight recorded gestures in, one hand calibration text out.
//
// The stages build on each other, in this order:
//
//   feed_stage12 ── feed_coil_rot ── feed_stage3 ── feed_stage4 ── (feed_stage5) ── finalize
//
// The thumb comes after the four fingers because the finger fit decides where the transmitter sits, and every result
// in one hand calibration is fitted with the transmitter in that one place.
//
// A stage that fails leaves the results so far as they were, and may be fed again. One that succeeds discards what was
// built on its earlier result. All work is done on the caller's thread, and one thread at a time may use an engine;
// only `request_cancel` and `last_message` may be called from another.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/fingers.h"
#include "calib/data/gesture.h"
#include "calib/report.h"

namespace vx {
class CheckedFolder;
}

namespace vx_calib {

enum class StagedCalibStatus {
  kOk = 0,
  kInputOutput = 2,  ///< An input was unreadable, or an output could not be written.
  kStageFailed = 3,
  kCancelled = 4,
  kOutOfOrder = 5,
};

struct StagedCalibSetup {
  vx::Hand hand = vx::Hand::kRight;
  std::string seed_text = {};
  std::string fnim_json = {};                       ///< The axis map's JSON text.
  std::filesystem::path seed_out_path = {};         ///< Where the result goes; if empty, to `result_toml`.
  std::filesystem::path seed_path = {};             ///< Read only when `seed_text` is empty.
  std::filesystem::path calib_ik_config_path = {};  ///< If empty, the built-in configuration holds.
};

class StagedCalibState {
 public:
  using Path = std::filesystem::path;

  explicit StagedCalibState(StagedCalibSetup setup);
  ~StagedCalibState();

  // A positive trim keeps only that many seconds from the start of a recording.

  /// The transmitter's pose on the hand, the knuckles' spread and the gyroscope biases.
  StagedCalibStatus feed_stage12(const Path& open_static, const Path& fist_static, double open_trim_s = 0.0,
                                 double fist_trim_s = 0.0);
  /// How each coil is turned on its finger.
  StagedCalibStatus feed_coil_rot(const Path& repeated_fist, double trim_s = 0.0);
  /// The bones of the four fingers.
  StagedCalibStatus feed_stage3(const Path& repeated_fist, double trim_s = 0.0);
  /// The bones of the thumb.
  StagedCalibStatus feed_stage4(const Path& thumb_motion, double trim_s = 0.0);
  /// The position biases that make fingertips meet, from the pinches with index, middle, ring and little finger.
  StagedCalibStatus feed_stage5(const std::array<Path, 4>& pinches, double trim_s = 0.0);

  /// All five in order and untrimmed, up to the first that fails.
  StagedCalibStatus feed_all(const GesturePaths& paths);

  /// Merges the stages' results, refines them jointly, and writes whichever of the stages' hand, the refined one, the
  /// default hand and the profile from before meets the recorded coils best (see calib/judgement.h) into
  /// `result_toml` or the seed file; the profile from before goes into `result_toml` as it was given. Writes a JSON
  /// report if given a path. Results fitted with the transmitter in different places are out of order. Without the
  /// pinch fit the hand is refined and judged on the recordings fed, the first four, and keeps the seed's transmitter
  /// biases.
  StagedCalibStatus finalize(const Path& report_path = {});

  /// The calibration text that the glove has now, which `finalize` keeps where no hand meets the coils better. One of
  /// the other side, or one that does not read, takes no part.
  void set_previous_profile(std::string calibration_toml);

  /// Reads the recordings from this folder, which is held open, by the file names of their paths: what is read is then
  /// what was written there, wherever the paths have come to lead since. By default each path is walked afresh.
  void read_recordings_from(std::shared_ptr<const vx::CheckedFolder> folder);

  /// What the calls so far have done: each step's outcome, the fit errors, each refinement and the judgement.
  const CalibReport& report() const;

  /// Empty until `finalize` has produced it.
  const std::string& result_toml() const;

  /// What to tell the user about the latest failure; empty after a success.
  std::string last_message() const;

  /// The stage that the latest call ran, with the recordings that it reads, such as "feed_stage4 (thumb_motion)": after
  /// a failure, the one that failed. Empty before the first call.
  std::string_view last_step() const;

  /// Why the latest call failed, in the engine's own words for a developer, which `last_message` puts to the user in
  /// fewer; empty after a success.
  const std::string& last_reason() const;

  /// Ends the running stage at its next check, and every later call at once.
  void request_cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Null without a seed text, or when `fnim_json` is not the text of a JSON object. Nothing is parsed yet.
std::unique_ptr<StagedCalibState> staged_calib_create(vx::Hand hand, std::string_view seed_text,
                                                      std::string_view fnim_json,
                                                      const std::filesystem::path& seed_out_path = {});

/// The built-in axis map.
std::string_view staged_calib_fnim_json();

constexpr const char* staged_calib_version() { return "1.1.3"; }
constexpr const char* staged_calib_build_time() { return "2026-10-10 18:04:27"; }

}  // namespace vx_calib
