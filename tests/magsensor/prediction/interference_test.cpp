// Prediction as a user meets it: the whole runtime, fed by the simulated wearer.
#include <gmock/gmock.h>

#include <span>

#include "magsensor/prediction/model_directory.h"
#include "magsensor/runtime/worn_glove.h"
#include "support/figures.h"

namespace velmora_magsensor {
namespace {

using vx::Hand;
using vx_test::ModelDirectory;
using FingerErrors = Eigen::Array<double, 1, vx::kFingerCount>;

/// Each finger's RMS position error while it keeps flexing through interference. What a frozen finger misses depends
/// on where it froze, so there are several episodes. Tracking must be back after each.
FingerErrors errors_under_interference_mm(const vx_sim::HandGeometry& hand, const std::string& model_dir) {
  const int episodes = vx_test::for_figures(4, 1);
  WornGlove glove(hand.side);
  glove.wearer = vx_sim::Wearer({.hand = hand});
  glove.runtime.setMlpModelDirectory(model_dir);
  glove.warm_up(vx_sim::turning(vx_sim::flexing_fingers()));

  FingerErrors squares = FingerErrors::Zero();
  for (int episode = 0; episode < episodes; ++episode) {
    for (int finger = 0; finger < vx::kFingerCount; ++finger) glove.wearer.disturb(finger);
    const vx::PerChannel<ChannelScore> disturbed = glove.run(4.0);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      squares[finger] += std::pow(disturbed[finger].rms_mm(), 2);
      glove.wearer.restore(finger);
    }
    glove.run(2.0);
    for (const ChannelScore& score : glove.run(0.5)) EXPECT_LT(score.rms_mm(), 1.0);
  }
  return (squares / episodes).sqrt();
}

using Interference = vx_test::WithRealTfLite;

TEST_F(Interference, PredictionHalvesTheErrorOfFlexingFingers) {
  // Attitudes say nothing of a hand's size or of where the transmitter sits. The offset that this leaves is as large
  // for the thumb as for a finger, but the thumb travels less than half as far, so on some hands it gains less.
  const struct {
    vx_sim::HandGeometry hand;
    double max_thumb_share;
  } cases[] = {{vx_sim::default_hand(Hand::kRight), 0.5}, {vx_sim::other_hand(Hand::kLeft, 1.1), 0.6}};

  const ModelDirectory without;  // The library that it offers fails to load, and is the only one tried.
  vx_test::write_text(without / vx_test::kTfLiteName, "broken");
  for (const auto& [hand, max_thumb_share] : std::span(cases).first(vx_test::checks_figures() ? std::size(cases) : 1)) {
    const FingerErrors shares =
        errors_under_interference_mm(hand, models.path()) / errors_under_interference_mm(hand, without.path());
    if (!vx_test::checks_figures()) continue;
    EXPECT_LE(shares[vx::kThumb], max_thumb_share);
    EXPECT_LE(shares.tail<4>().maxCoeff(), 0.5) << shares;
  }
}

TEST(InterferenceWithoutPrediction, ABrokenLibraryLeavesTrackingAsItWas) {
  const ModelDirectory models;
  vx_test::write_text(models / vx_test::kTfLiteName, "broken");
  WornGlove glove(Hand::kLeft);
  glove.runtime.setMlpModelDirectory(models.path());
  EXPECT_THAT(glove.runtime.mlpStatus(), testing::HasSubstr("failed to load TFLite SO"));

  glove.warm_up(vx_sim::turning(vx_sim::flexing_fingers()));
  for (const ChannelScore& score : glove.run(1.0)) EXPECT_TRUE(tracks(score));
}

}  // namespace
}  // namespace velmora_magsensor
