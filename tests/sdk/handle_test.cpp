/*
 * Runs a whole vx_sdk_handle against a simulated glove at the other end of a simulated cable. The
 * fixture opens the handle on a temporary profile path, and next_frame sends one sample and polls
 * until it comes out. Tests that need a special glove or environment prepare it before the handle
 * is created. The rest follow what one call leaves for the next: which poll uses up a sample,
 * which guard mode ran before, and which calibration is in force after a failed one.
 */
#include "sdk/handle.h"

#include <gmock/gmock.h>
#include <sys/inotify.h>

#include <set>

#include "base/file_descriptor.h"
#include "ik/hand_profile.h"
#include "ik/model/hand_calibration.h"
#include "sim/param_files.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/simulated_cable.h"
#include "support/waiting.h"

namespace vx {
namespace {

class Handle : public testing::Test {
 protected:
  bool open() {
    const vx_sdk_config config = {"glove", 0, VX_SDK_HAND_RIGHT, profile_.c_str(), directory_.path().c_str()};
    handle_ = vx_sdk_handle::create(config, cable_.environment(pulses_));
    return handle_ != nullptr;
  }

  vx_sdk_hand_frame next_frame() {
    cable_.send_sample();
    vx_sdk_hand_frame frame{};
    EXPECT_TRUE(
        vx_test::eventually([&] { return handle_->poll(frame) == 0 && frame.status != VX_SDK_FRAME_UNCHANGED; }));
    return frame;
  }

  /// The default calibration with another last bone on the little finger.
  static std::string with_last_bone(const std::string& length_mm) {
    return vx_test::replaced(vx_ik::default_hand_calibration_toml(Hand::kRight), "23.688", length_mm);
  }

  // Points 19 and 20 are the ends of the little finger's last bone, so their distance tells which
  // calibration the running tracker uses.
  double tracked_last_bone_mm() {
    const vx_sdk_hand_frame frame = next_frame();
    return (Eigen::Vector3f(frame.position[20]) - Eigen::Vector3f(frame.position[19])).norm() * kMmPerM;
  }

  vx_test::TempDir directory_;
  std::filesystem::path profile_ = directory_ / "hand.bin";
  vx_test::SimulatedCable cable_;
  PulseRegistry pulses_{cable_.clock};
  // Declared last and so destroyed first, while the cable, its clock and the registry it was
  // opened with still exist.
  std::unique_ptr<vx_sdk_handle> handle_;
};

TEST_F(Handle, ASampleIsNewToOnlyOneOfThePolls) {
  ASSERT_TRUE(open());
  next_frame();
  vx_sdk_coil_frame coils;
  ASSERT_EQ(handle_->poll_coils(coils), VX_SDK_OK);
  EXPECT_EQ(coils.status, VX_SDK_FRAME_UNCHANGED);

  cable_.send_sample();
  ASSERT_TRUE(vx_test::eventually([&] { return handle_->poll_coils(coils) == 0 && coils.status == VX_SDK_FRAME_NEW; }));
  vx_sdk_hand_frame hand;
  ASSERT_EQ(handle_->poll(hand), VX_SDK_OK);
  EXPECT_EQ(hand.status, VX_SDK_FRAME_UNCHANGED);
}

TEST_F(Handle, TheGuardModeReachesTheCoilsAndOffLeavesThemAsTheyWere) {
  // With this in its file the index finger's IMU seems tilted against its coil, which only the strict guard minds.
  vx_sim::ReceiverParams tilted = cable_.glove().wearer().params().receivers[kIndex];
  tilted.acc_bias_g.y() += 0.4;
  cable_.glove().memory().receivers[kIndex].file = vx_sim::receiver_text(tilted);
  ASSERT_TRUE(open());
  const auto marked_a_little_later = [&] {
    for (int sample = 0; sample < 60; ++sample) next_frame();
    return handle_->last_frame()->coils[kIndex].interference;
  };

  EXPECT_FALSE(marked_a_little_later());
  // OFF comes once after a marked and once after an unmarked state, and must keep each; the order
  // of the modes is therefore part of the test.
  for (const auto& [mode, marked] : {std::pair{VX_SDK_GUARD_STRICT, true},
                                     {VX_SDK_GUARD_OFF, true},
                                     {VX_SDK_GUARD_STANDARD, false},
                                     {VX_SDK_GUARD_OFF, false}}) {
    handle_->set_mag_guard(mode);
    EXPECT_EQ(marked_a_little_later(), marked) << mode;
    EXPECT_EQ(handle_->mag_guard(), mode);
  }
}

TEST_F(Handle, ACalibrationReplacesBothProfileAndTrackerOrNeither) {
  ASSERT_TRUE(open());
  const std::string good = with_last_bone("20.0");
  ASSERT_EQ(handle_->adopt_calibration(good), VX_SDK_OK);

  EXPECT_EQ(handle_->adopt_calibration(with_last_bone("12.0")), VX_SDK_TRACKER_FAILED) << "too short for its coil";
  {
    const vx_test::FullDisk full_disk(100);
    EXPECT_EQ(handle_->adopt_calibration(with_last_bone("30.0")), VX_SDK_FAILED);
  }
  // Both failed calibrations came after the good one: 12.0 fails at the tracker, 30.0 on the full
  // disk. File and tracker must both still have 20.0.
  EXPECT_EQ(*vx_ik::read_hand_profile(profile_), good);
  EXPECT_NEAR(tracked_last_bone_mm(), 20.0, 0.01);
}

/// Which of the files watched have been opened, by anyone.
class Openings {
 public:
  // A watch belongs to the file itself, not to its path, so it goes along when the folder above is
  // renamed.
  int watch(const std::filesystem::path& file) { return inotify_add_watch(events_.get(), file.c_str(), IN_OPEN); }

  // Empties the queue into a set that is kept, so that asking about one file does not lose the
  // events of another.
  bool opened(int watched) {
    alignas(inotify_event) std::array<char, 4096> buffer;
    // On a non-blocking descriptor an empty queue makes the read fail, which ends the loop instead
    // of waiting.
    for (ssize_t size; (size = ::read(events_.get(), buffer.data(), buffer.size())) > 0;) {
      for (const char* at = buffer.data(); at < buffer.data() + size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        opened_.insert(event->wd);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opened_.contains(watched);
  }

 private:
  FileDescriptor events_{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  std::set<int> opened_;
};

TEST_F(Handle, ReadsTheScalersThroughTheModelFolderThatTheStartHeld) {
  namespace fs = std::filesystem;
  const fs::path param = directory_ / "param";
  const fs::path scaler = ".rt/right_scaler_params.json";
  vx_test::write_text(param / scaler, "{}");
  Openings openings;
  const int held = openings.watch(param / scaler);
  ASSERT_GE(held, 0);

  // Once the folder is held, and before the runtime is loaded, the path comes to lead to another folder.
  int elsewhere = -1;
  BridgeEnvironment environment = cable_.environment(pulses_);
  // The original function is captured by copy; called through `environment`, the lambda would end
  // up calling itself.
  environment.open_port = [&, open_port = environment.open_port](const std::string& port, int baud) {
    fs::rename(param, directory_ / "held");
    vx_test::write_text(param / scaler, "{}");
    // Watched only after it was written, or the writing would count as an opening.
    elsewhere = openings.watch(param / scaler);
    return open_port(port, baud);
  };
  const vx_sdk_config config = {"glove", 0, VX_SDK_HAND_RIGHT, profile_.c_str(), param.c_str()};
  handle_ = vx_sdk_handle::create(config, environment);
  ASSERT_TRUE(handle_);
  ASSERT_GE(elsewhere, 0);
  EXPECT_TRUE(openings.opened(held));
  EXPECT_FALSE(openings.opened(elsewhere));
}

}  // namespace
}  // namespace vx
