// A host program for tests: the built library, through its C interface, on a simulated glove in real time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sim/pty_glove.h"
#include "support/files.h"
#include "support/fingertips.h"
#include "support/waiting.h"
#include "vx_sdk.h"

namespace vx_test {

class Host {
 public:
  explicit Host(vx::Hand side = vx::Hand::kRight) : pty(side) {}
  explicit Host(vx_sim::WearerSetup setup) : pty(vx_sim::Glove(std::move(setup))) {}

  /// Closes the glove first if it is open.
  [[nodiscard]] bool open(uint32_t hand = VX_SDK_HAND_AUTO) {
    close();
    const vx_sdk_config config = {pty.port().c_str(), 0, hand, profile.c_str(), param_dir.c_str()};
    handle_.reset(vx_sdk_create(&config));
    first_sample_ = pty.glove()->stream_start();
    return handle_ != nullptr;
  }
  void close() { handle_.reset(); }
  vx_sdk_handle* glove() const { return handle_.get(); }

  void perform(vx_sim::Motion motion) { pty.glove()->wearer().perform(std::move(motion)); }

  vx_sdk_hand_frame next_frame() const { return next(vx_sdk_poll); }
  vx_sdk_coil_frame next_coil_frame() const { return next(vx_sdk_poll_coils); }

  /// Polls while the wearer lives through that much time, counted from now.
  template <typename OnFrame>
  void watch(double seconds, OnFrame on_frame) {
    const double end = pty.glove()->wearer().sample_count() + seconds * vx_sim::kSampleRateHz;
    for (auto frame = next_frame(); on_frame(frame), sequence(frame.device_seq) < end;) frame = next_frame();
  }
  void watch(double seconds) {
    watch(seconds, [](const vx_sdk_hand_frame&) {});
  }

  /// Polls until every finger coil is tracked, as a host does before it records a gesture. However long the glove
  /// takes to find its coils, a recording begun after this has its samples.
  [[nodiscard]] bool watch_until_tracked() {
    return eventually([&] {
      next_frame();
      uint8_t valid[VX_SDK_CHANNEL_COUNT] = {};
      return vx_sdk_coil_valid(glove(), valid) == VX_SDK_OK &&
             std::all_of(valid, valid + VX_SDK_FINGER_COUNT, [](uint8_t tracked) { return tracked == 1; });
    });
  }

  /// The wearer's number for a frame's sample.
  uint32_t sequence(uint32_t device_seq) const { return first_sample_ + device_seq; }
  vx_sim::Truth truth(uint32_t device_seq) { return pty.glove()->wearer().truth(sequence(device_seq)); }

  double fingertip_error_mm(double seconds) {
    FingertipError error;
    watch(seconds, [&](const vx_sdk_hand_frame& frame) { error.add(frame, truth(frame.device_seq)); });
    return error.rms_mm();
  }

  TempDir directory;
  /// In a folder of the host's, which the library never makes.
  std::filesystem::path profile = [this] {
    std::filesystem::create_directories(directory / "wearer");
    return directory / "wearer/hand.bin";
  }();
  std::filesystem::path param_dir = directory / "param";
  vx_sim::PtyGlove pty;

 private:
  template <typename Frame>
  Frame next(int32_t (*poll)(vx_sdk_handle*, Frame*)) const {
    Frame frame{};
    int32_t result = VX_SDK_OK;
    const auto ended = [&] {
      return (result = poll(glove(), &frame)) != VX_SDK_OK || frame.status != VX_SDK_FRAME_UNCHANGED;
    };
    if (!eventually(ended) || result != VX_SDK_OK) throw std::runtime_error("no frame arrives");
    return frame;
  }

  std::unique_ptr<vx_sdk_handle, decltype(&vx_sdk_destroy)> handle_{nullptr, vx_sdk_destroy};
  uint32_t first_sample_ = 0;
};

/// `INSTANTIATE_FOR_BOTH_HANDS(Suite)` runs the tests of a suite of this type once for each hand.
using BothHands = testing::TestWithParam<vx::Hand>;

#define INSTANTIATE_FOR_BOTH_HANDS(Suite)                                               \
  INSTANTIATE_TEST_SUITE_P(, Suite, testing::Values(vx::Hand::kLeft, vx::Hand::kRight), \
                           [](const auto& hand) { return std::string(vx::hand_name(hand.param)); })

}  // namespace vx_test
