// The calibration of a few fixed wearers, bone by bone, against the figures kept in fitted_wearers.txt, so that every
// change to the method shows its effect in the diff of that file. Each wearer is drawn from a seed of its own (see
// `vx_sim::drawn_hand`); the floor is what the same tracker gives with the wearer's own calibration.
//
// A change that moves any figure beyond its last printed digit fails the test, which prints the new text. To take the
// new figures, run the test with VX_WRITE_FITTED_WEARERS=1 in the environment: it writes the file in the source tree.
// It takes about 20 s in the optimised build.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "calib/support/wearer_figures.h"
#include "sim/hand.h"
#include "support/figures.h"
#include "support/files.h"

namespace vx_test {
namespace {

using vx::Hand;
using vx::kFingerCount;

constexpr uint32_t kSeeds[] = {4101, 4102, 4103, 4104, 4105, 4106};

/// Left and right by turns.
Hand side_of(uint32_t seed) { return seed % 2 == 1 ? Hand::kLeft : Hand::kRight; }

std::string bones_text(const Eigen::Vector3d& bones_mm) {
  return fmt::format("{:6.2f} {:6.2f} {:6.2f}", bones_mm[0], bones_mm[1], bones_mm[2]);
}

std::string wearer_text(uint32_t seed, const WearerFit& fit) {
  std::string text = fmt::format("\nwearer {} {}: ", seed, vx::hand_name(fit.hand.side));
  if (!fit.failure.empty()) return text + "not calibrated: " + fit.failure + "\n";
  const Eigen::Vector3d error = fit.base_error_mm();
  text += fmt::format("kept the {} hand; transmitter placed {:.2f} mm off ({:+.2f} {:+.2f} {:+.2f})\n", fit.kept,
                      error.norm(), error.x(), error.y(), error.z());
  text += "  finger  true bones mm          fitted bones mm        tips mm: calibrated default floor\n";
  for (int f = 0; f < kFingerCount; ++f) {
    text += fmt::format("  {:7s} {}   {}   {:6.2f} {:6.2f} {:6.2f}\n", vx::kFingerNames[f],
                        bones_text(fit.hand.fingers[f].bones_mm), bones_text(fit.fitted->bone_lengths[f]),
                        fit.calibrated.finger_mm[f], fit.by_default.finger_mm[f], fit.floor.finger_mm[f]);
  }
  text += fmt::format("  all     {:46s}   {:6.2f} {:6.2f} {:6.2f}\n", "", fit.calibrated.all_mm, fit.by_default.all_mm,
                      fit.floor.all_mm);
  return text;
}

std::string figures_text() {
  std::string text =
      "# The calibration of fixed simulated wearers, fitted directly from the coil poses. Written by\n"
      "# tests/calib/figures/fitted_wearers_test.cpp: run it with VX_WRITE_FITTED_WEARERS=1 to write this file anew.\n"
      "# Bones: first, middle, last. Tips: RMS distance of each fingertip from the truth, relative to the palm,\n"
      "# while the fingers flex, with the fitted calibration, the default one and the wearer's own.\n";
  for (const uint32_t seed : kSeeds) text += wearer_text(seed, fit_directly(vx_sim::drawn_hand(side_of(seed), seed)));
  return text;
}

/// Equal words, and numbers that differ by no more than a unit of their last digit.
bool same_beyond_rounding(const std::string& expected, const std::string& actual) {
  std::istringstream expected_words(expected), actual_words(actual);
  std::string want, got;
  while (expected_words >> want) {
    if (!(actual_words >> got)) return false;
    if (want == got) continue;
    char* want_end = nullptr;
    char* got_end = nullptr;
    const double want_value = std::strtod(want.c_str(), &want_end);
    const double got_value = std::strtod(got.c_str(), &got_end);
    const size_t point = want.find('.');
    if (*want_end != '\0' || *got_end != '\0' || point == std::string::npos) return false;
    const double unit = std::pow(10.0, -static_cast<double>(want.size() - point - 1));
    if (std::abs(want_value - got_value) > 1.001 * unit) return false;
  }
  return !(actual_words >> got);
}

TEST(FittedWearers, AreAsTheCommittedFiguresSay) {
  if (!checks_figures()) GTEST_SKIP() << "VX_TEST_FIGURES=0";
  const std::string text = figures_text();
  if (std::getenv("VX_WRITE_FITTED_WEARERS")) {
    write_text(VX_FITTED_WEARERS_FILE, text);
    GTEST_SKIP() << "wrote " << VX_FITTED_WEARERS_FILE;
  }
  EXPECT_TRUE(same_beyond_rounding(read_text(VX_FITTED_WEARERS_FILE), text))
      << "The figures have changed. If the change is meant, this is the new " << VX_FITTED_WEARERS_FILE << ":\n"
      << text;
}

// The floor is only as good as the wearer's own calibration: for the default hand it must be the default one.
TEST(FittedWearers, TheDefaultHandsOwnCalibrationIsTheDefaultOne) {
  for (const Hand side : {Hand::kLeft, Hand::kRight}) {
    const vx_calib::HandSeed own = *vx_calib::parse_hand_seed_text(true_calibration_toml(vx_sim::default_hand(side)));
    const vx_calib::HandSeed builtin = *vx_calib::parse_hand_seed_text(vx_calib::embedded_hand_seed_toml(side));
    EXPECT_EQ(vx_calib::write_hand_seed_toml(own), vx_calib::write_hand_seed_toml(builtin)) << vx::hand_name(side);
  }
}

TEST(FittedWearers, CompareNumbersToTheirLastDigit) {
  EXPECT_TRUE(same_beyond_rounding("a 1.25 b", "a 1.26 b"));
  EXPECT_TRUE(same_beyond_rounding("a -0.01", "a 0.00"));
  EXPECT_FALSE(same_beyond_rounding("a 1.25 b", "a 1.27 b"));
  EXPECT_FALSE(same_beyond_rounding("a 1.25 b", "a 1.25 c"));
  EXPECT_FALSE(same_beyond_rounding("a 1.25", "a 1.25 b"));
  EXPECT_FALSE(same_beyond_rounding("a 1.25 b", "a 1.25"));
  EXPECT_FALSE(same_beyond_rounding("wearer 4101", "wearer 4102"));
}

}  // namespace
}  // namespace vx_test
