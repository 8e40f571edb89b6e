// A simulated wearer whose glove feeds a runtime, and how far the runtime's poses are from the truth.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "geometry/rotation.h"
#include "magsensor/runtime/runtime.h"
#include "sim/param_files.h"
#include "sim/wearer.h"
#include "support/files.h"

namespace velmora_magsensor {

/// Of one channel over a stretch of frames. Errors are of the valid poses.
struct ChannelScore {
  int frames = 0;
  int valid = 0;
  int marked = 0;
  double longest_step_mm = 0;
  double position_squares = 0;
  double angle_squares = 0;

  double rms_mm() const { return std::sqrt(position_squares / valid); }
  double rms_deg() const { return std::sqrt(angle_squares / valid); }
};

/// Every pose valid and unmarked, and within 1 mm and 1° RMS.
inline testing::AssertionResult tracks(const ChannelScore& score) {
  return testing::AssertionResult(score.valid == score.frames && score.marked == 0 && score.rms_mm() < 1.0 &&
                                  score.rms_deg() < 1.0)
         << score.valid << " of " << score.frames << " valid, " << score.marked << " marked, " << score.rms_mm()
         << " mm, " << score.rms_deg() << "°";
}

class WornGlove {
 public:
  explicit WornGlove(vx::Hand hand, const vx_sim::GloveParams& params = vx_sim::default_params())
      : wearer({.hand = vx_sim::default_hand(hand), .params = params}) {
    runtime.setMlpModelDirectory(directory_.path());  // It holds no models.
    Runtime::Lines info;
    Runtime::Lines errors;
    EXPECT_TRUE(runtime.initializeDecoupled(vx_sim::write_param_files(params, directory_.path()), hand, info, errors));
    runtime.setGuardLevel(GuardLevel::kStandard);
  }

  /// The frames of one read that holds that many samples.
  std::vector<RuntimeFrame> read(int samples = 1) {
    vx::Bytes bytes;
    for (int i = 0; i < samples; ++i) {
      vx_sim::Sample sample = wearer.step();
      if (tamper) tamper(sample);
      vx::append(bytes, vx_sim::sample_frame(sample, format));
    }
    std::vector<RuntimeFrame> frames;
    runtime.processBytes(bytes, frames);
    if (!frames.empty()) latest = frames.back();
    return frames;
  }

  /// One sample in each read.
  vx::PerChannel<ChannelScore> run(double seconds) {
    vx::PerChannel<ChannelScore> scores;
    for (int i = 0; i < seconds * vx_sim::kSampleRateHz; ++i) {
      const RuntimeFrame before = latest;
      read();
      const vx_sim::Truth truth = wearer.truth(latest.seq_ext);
      for (int channel = 0; channel < vx::kChannelCount; ++channel)
        add(before.channels[channel], latest.channels[channel], truth.coils_mm[channel], scores[channel]);
    }
    return scores;
  }

  /// A rest in which the coils are found and the IMUs calibrated, and then the start of the motion.
  void warm_up(vx_sim::Motion motion) {
    run(2.0);
    wearer.perform(std::move(motion));
    run(0.5);
  }

  vx_sim::Wearer wearer;
  vx::SampleFormat format = vx::kFullSample;
  std::function<void(vx_sim::Sample&)> tamper;  ///< For faults that the wearer does not have.
  Runtime runtime;
  RuntimeFrame latest;

 private:
  static void add(const ChannelPose& before, const ChannelPose& pose, const vx::Pose& truth, ChannelScore& score) {
    ++score.frames;
    if (!pose.valid) return;
    ++score.valid;
    if (pose.interference) ++score.marked;
    if (before.valid) score.longest_step_mm = std::max(score.longest_step_mm, (pose.position - before.position).norm());
    score.position_squares += (pose.position - truth.position).squaredNorm();
    score.angle_squares += std::pow(vx::quat_angle_deg(pose.quaternion, truth.orientation), 2);
  }

  vx_test::TempDir directory_;
};

}  // namespace velmora_magsensor
