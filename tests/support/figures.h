// Whether this run checks the accuracy figures.
//
// A figure needs many frames, which a sanitized build takes ten times as long over; and where frames come in real time,
// a slow build misses some and the figure says more about the machine than about the code. With VX_TEST_FIGURES=0,
// which the sanitized builds' test presets set, the tests that check figures run the same code on fewer frames or
// cases and assert only what does not depend on how accurate the result is. The optimised build checks the figures.
#pragma once

#include <cstdlib>
#include <string_view>

namespace vx_test {

inline bool checks_figures() {
  const char* const setting = std::getenv("VX_TEST_FIGURES");
  return setting == nullptr || std::string_view(setting) != "0";
}

/// `full` where the figures are checked, else `few`: a number of frames, episodes or cases.
inline int for_figures(int full, int few) { return checks_figures() ? full : few; }

/// Why a case that differs from another only in its figures does not run.
inline constexpr std::string_view kFiguresOff = "VX_TEST_FIGURES=0: one case of the table runs the code";

}  // namespace vx_test
