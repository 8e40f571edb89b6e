// What a calibration did, step by step: the stages' outcomes and fit errors, how each joint refinement ended, and which
// hand the judgement kept. `finalize` writes the stages' fit errors as a small JSON file when given a path.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "base/fingers.h"
#include "base/result.h"
#include "calib/stages/stage4.h"

namespace vx_calib {

/// The hands that the judgement chooses between, in the order in which an equal score keeps the earlier: the stages'
/// hand, its joint refinement, the default hand with only its bones fitted, the default hand, and the profile from
/// before.
enum class CandidateHand { kStaged, kRefined, kDefaultBones, kDefault, kPrevious };
inline constexpr int kCandidateHands = 5;

/// "staged", "refined", "default_bones", "default" or "previous".
std::string_view candidate_name(CandidateHand hand);

/// The engine's steps: the five feeds, then `finalize`.
enum class CalibStep { kStage12, kCoilRot, kStage3, kStage4, kStage5, kFinalize };
inline constexpr int kCalibSteps = 6;

struct CalibReport {
  /// The latest call of a step: whether it succeeded, and why not.
  struct StepOutcome {
    bool ok = false;
    std::string reason = {};  ///< The engine's own words; empty after a success.
  };

  struct Stage3 {
    int rounds = 0;
    double pos_rmse_m = 0.0;  ///< Of the last round.
    double ori_rmse_rad = 0.0;
  };

  /// One joint refinement: how its solve ended and whether the hand it gave was kept.
  struct Refinement {
    bool ran = false;
    std::string termination = {};  ///< The solver's name for how it stopped.
    int iterations = 0;
    double initial_cost = 0.0;  ///< The solver's own measure.
    double final_cost = 0.0;
    std::string failure = {};  ///< Why it gave no hand; empty where it gave one.
    bool adopted = false;
  };

  struct Judgement {
    bool made = false;
    CandidateHand kept = CandidateHand::kStaged;
    /// Each candidate's score by the coils on frames that the joint refinements did not use; empty for one that was
    /// not there.
    std::array<std::optional<double>, kCandidateHands> scores = {};

    std::optional<double> score_of(CandidateHand candidate) const { return scores[static_cast<int>(candidate)]; }
  };

  vx::Hand hand = vx::Hand::kRight;
  std::array<std::optional<StepOutcome>, kCalibSteps> steps = {};  ///< Empty for a step not run.
  Stage3 stage3 = {};
  Stage4Result stage4 = {};
  Refinement refinement = {};     ///< Of the stages' hand, all of it: the "refined" hand.
  Refinement default_bones = {};  ///< Of the default hand, its bones alone: the "default_bones" hand.
  Judgement judgement = {};
};

/// Replaces the file at `path` atomically. The file holds the hand and the bone stages' fit errors.
vx::Result<> write_report(const std::filesystem::path& path, const CalibReport& report);

}  // namespace vx_calib
