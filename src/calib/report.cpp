#include "calib/report.h"

#include <fmt/core.h>

#include <string>

#include "base/files.h"
#include "base/log.h"

namespace vx_calib {
namespace {

template <typename Stage>
std::string fit_members(const Stage& stage) {
  return fmt::format(R"("rounds": {}, "pos_rmse_m": {:.9g}, "ori_rmse_rad": {:.9g})", stage.rounds, stage.pos_rmse_m,
                     stage.ori_rmse_rad);
}

std::string report_json(const CalibReport& report) {
  return fmt::format(R"({{
  "hand": "{}",
  "stage3": {{{}}},
  "stage4": {{{}, "thumb_s": {:.9g}, "thumb_ratio_pp": {:.9g}}}
}}
)",
                     vx::hand_name(report.hand), fit_members(report.stage3), fit_members(report.stage4),
                     report.stage4.thumb_s, report.stage4.thumb_ratio_pp);
}

}  // namespace

std::string_view candidate_name(CandidateHand hand) {
  switch (hand) {
    case CandidateHand::kStaged:
      return "staged";
    case CandidateHand::kRefined:
      return "refined";
    case CandidateHand::kDefaultBones:
      return "default_bones";
    case CandidateHand::kDefault:
      return "default";
    case CandidateHand::kPrevious:
      return "previous";
  }
  return "unknown";
}

vx::Result<> write_report(const std::filesystem::path& path, const CalibReport& report) {
  using enum vx::ReplaceResult::Failure;
  // Through a temporary of a name of its own, as every file that is replaced: one left by another could be a link.
  const vx::ReplaceResult written = vx::replace_file(path, vx::bytes_of(report_json(report)));
  if (written) return {};
  const char* step = written.failure == kCreate   ? "cannot open report tmp"
                     : written.failure == kRename ? "report rename failed"
                                                  : "report write failed";
  // The step alone is the failure, which picks the wearer's message: the file's path could fit another's words.
  vx::verbose_log("calibration report: {}: {}\n", step, vx::failure_text(written));
  return vx::Failure{step, written.error_number};
}

}  // namespace vx_calib
