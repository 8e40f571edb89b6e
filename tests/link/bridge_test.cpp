/*
 * Runs MagBridge against a simulated glove and cable, and FrameExchange by itself between two
 * threads. Rig holds the shared state: open() builds the bridge on the cable's environment, step()
 * sends one sample and takes the frame it leads to, and unplug() waits until the loss is noticed.
 * A fault set before open() tests a refusal to start, one set later tests a running stream. The
 * bridge works in the background, so such outcomes are polled with eventually().
 */
#include "link/bridge.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/log.h"
#include "support/files.h"
#include "support/numeric.h"
#include "support/process.h"
#include "support/simulated_cable.h"
#include "support/waiting.h"

namespace vx {
namespace {

using testing::HasSubstr;
using vx_sim::Glove;
using vx_test::eventually;

// Member order matters: config reads directory, pulses takes cable.clock, and bridge comes after
// cable and pulses, so it is destroyed before them.
struct Rig {
  explicit Rig(Hand side = Hand::kRight) : cable(side) {}

  bool open(PulseRegistry& registry) {
    bridge = MagBridge::create(config, cable.environment(registry));
    return bridge != nullptr;
  }
  bool open() { return open(pulses); }

  /// Sends one sample and waits for its frame.
  MagBridgeFrame step() {
    cable.send_sample();
    EXPECT_TRUE(eventually([&] { return bridge->frames().newer_than(published).has_value(); }));
    // Counts the frames already taken: the first call waits for a counter above 0 and leaves 1
    // behind for the next. If the wait timed out, value() throws and ends the test.
    return bridge->frames().newer_than(published++).value();
  }

  bool unplug() {
    cable.with_glove(std::mem_fn(&Glove::unplug));
    return eventually([&] { return bridge->disconnected(); });
  }

  vx_test::TempDir directory;
  BridgeConfig config{.port = "glove", .param_dir = directory.path(), .rt_dir = directory / "models"};
  vx_test::SimulatedCable cable;
  PulseRegistry pulses{cable.clock};
  std::unique_ptr<MagBridge> bridge;
  uint64_t published = 0;
};

// The writer puts one number in two places of the frame and the exchange counts publish_counter
// itself, so a mixture of two frames would show unequal numbers. Frames may be skipped, but the
// loop ends only once frame 100,000 has arrived.
TEST(FrameExchange, NeverHandsOutATornFrame) {
  constexpr uint32_t kFrames = 100'000;
  FrameExchange exchange;
  // Declared after exchange, so it is joined first, even when an ASSERT returns early.
  const std::jthread reader([&] {
    MagBridgeFrame frame;
    for (frame.frame_seq = 1; frame.frame_seq <= kFrames; ++frame.frame_seq) {
      frame.tx_quat.w() = frame.frame_seq;
      exchange.publish(frame);
    }
  });
  for (uint64_t seen = 0; seen < kFrames;) {
    const auto frame = exchange.newer_than(seen);
    if (!frame) continue;
    seen = frame->publish_counter;
    ASSERT_EQ(frame->frame_seq, seen);
    ASSERT_EQ(frame->tx_quat.w(), seen);
  }
}

TEST(MagBridge, StartsTheStreamAndPublishesTrackedCoils) {
  Rig rig(Hand::kLeft);
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(rig.bridge->hand(), Hand::kLeft);
  EXPECT_FALSE(rig.bridge->frames().newer_than(0));
  EXPECT_THAT(rig.cable.glove().text_commands(),
              testing::ElementsAre("AT+STREAM_MODE=10001", "AT+PC_STREAM=YES", "AT+STREAM_MODE=10000",
                                   "AT+PC_STREAM=YES", "AT+STREAM_MODE=10000"));

  MagBridgeFrame frame;
  for (int sample = 0; sample < 60; ++sample) frame = rig.step();
  EXPECT_EQ(frame.frame_seq, 60U);
  EXPECT_EQ(frame.publish_counter, 60U);
  EXPECT_EQ(frame.time_ns, rig.cable.clock.now_ns());
  // Truth is indexed from 0, so the 60th sample is compared with truth(59).
  const vx_sim::Truth truth = rig.cable.glove().wearer().truth(59);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    EXPECT_TRUE(frame.coils[channel].valid && frame.imus[channel].valid);
    EXPECT_TRUE(vx_test::near(frame.coils[channel].pos_mm, truth.coils_mm[channel].position, 1.0));
  }
  EXPECT_NEAR(frame.tx_imu.acc_g.norm(), 1.0, 0.05);
}

// The cable simulates a right glove, so the configured hand has to win over the glove's own.
TEST(MagBridge, TakesTheHostsWordForTheHand) {
  Rig rig(Hand::kRight);
  rig.config.hand = Hand::kLeft;
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(rig.bridge->hand(), Hand::kLeft);
}

TEST(MagBridge, SaysWhyItDoesNotStart) {
  // The assignment inside the call points param_dir at the text file being written. The lambda
  // keeps just the pointer, so name must outlive the case table, as a literal does.
  const auto use_file_as_directory = [](const char* name) {
    return [name](Rig& rig) { vx_test::write_text(rig.config.param_dir = rig.directory / name, ""); };
  };
  const struct {
    std::function<void(Rig&)> spoil;
    std::vector<std::string> printed;  ///< The user's sentence, if there is one, then facts of the developer's line.
  } cases[] = {
      {[](Rig& rig) { rig.cable.glove().unplug(); },
       {"打不开串口（没有这个设备，或它不是串口），请检查端口名。\n", "open glove failed",
        "No such file or directory"}},
      {[](Rig& rig) { rig.cable.glove().misbehave({vx_sim::Fault::kSilent}); },
       {"手套没有响应，请确认已插上并通电。\n", "retry 3/3",
        "mag_bridge_create: no glove answered on glove in 3 requests of 1500 ms each", "at 921600 baud"}},
      {[](Rig& rig) { rig.cable.glove().memory().tx_serial = {}; },
       {"读不到手套信息，请重新插拔 USB。\n", "TX SN of all zeros"}},
      {[](Rig& rig) { rig.cable.glove().memory().tx_file = "no parameters"; },
       {"手套参数加载失败。\n", "Runtime initialize failed (7 paths)", "magpose: "}},
      {use_file_as_directory("a.param"), {"decoupled needs TX+RX paths"}},
      {use_file_as_directory("a.txt"), {"not a directory or .param file: ", "a.txt"}},
  };
  for (const auto& [spoil, printed] : cases) {
    // A new rig per case keeps one fault out of the next. The pieces are searched for separately,
    // so their order is not checked.
    Rig rig;
    spoil(rig);
    const vx_test::VerboseStderr log;
    EXPECT_FALSE(rig.open());
    for (const std::string& piece : printed) EXPECT_THAT(log.text(), HasSubstr(piece));
  }
}

// A terminal that this user may not open, or that another holds, keeps the sentence of permission and use; a path
// that is no device at all is named as such whatever the reason, which is what a user who may not read it gets.
TEST(MagBridge, TellsARefusedPortFromOneThatIsNoDevice) {
  constexpr std::string_view kRefused = "打不开串口（权限不够或已被占用）。\n";
  constexpr std::string_view kNoDevice = "打不开串口（没有这个设备，或它不是串口），请检查端口名。\n";
  Rig rig;
  const std::string file = rig.directory / "notes.txt";
  vx_test::write_text(file, "");
  // Reason and kind of path both count: with EACCES a regular file or a folder gives kNoDevice,
  // while /dev/null, a real device, gives kRefused; the same regular file with EIO gives kRefused
  // too.
  const struct {
    std::string port;
    int reason;
    std::string_view sentence;
  } cases[] = {
      {"/dev/null", EACCES, kRefused}, {"/dev/null", EPERM, kRefused}, {"/dev/null", EBUSY, kRefused},
      {"glove", EACCES, kRefused},     {file, EACCES, kNoDevice},      {rig.directory.path(), EACCES, kNoDevice},
      {file, EIO, kRefused},
  };
  for (const auto& [port, reason, sentence] : cases) {
    BridgeEnvironment environment = rig.cable.environment(rig.pulses);
    environment.open_port = [refusal = reason](const std::string&, int) {
      // The opener reports its reason through errno, so this is set before the null port is
      // returned.
      errno = refusal;
      return std::unique_ptr<SerialPort>();
    };
    rig.config.port = port;
    const vx_test::CapturedStderr log;
    EXPECT_EQ(MagBridge::create(rig.config, environment), nullptr);
    EXPECT_EQ(log.text(), sentence) << port << ": " << error_text(reason);
  }
}

TEST(MagBridge, AReaderThatFailsSaysSoOnceAndEnds) {
  // A read returns 0 for end of input, or -1 with the reason in errno. The third lambda needs its
  // written return type because its body only throws.
  const struct {
    std::function<ssize_t()> read;
    std::string user_text;  ///< Empty for none.
    std::string fact;
  } cases[] = {
      {[] { return 0; }, "手套已断开。\n", "serial EOF"},
      {[] { return errno = EIO, -1; }, "手套连接中断。\n", "read failed: Input/output error"},
      {[]() -> ssize_t { throw std::bad_alloc(); }, "", "exception: std::bad_alloc"},
  };
  for (const auto& [read, user_text, fact] : cases) {
    Rig rig;
    ASSERT_TRUE(rig.open());
    const vx_test::VerboseStderr log;
    rig.cable.break_reads(read);
    EXPECT_TRUE(eventually([&] { return rig.bridge->disconnected(); }));
    // Ending the bridge before reading the log makes anything printed during shutdown count
    // towards the expected number of lines as well.
    rig.bridge.reset();
    const std::string text = log.text();
    EXPECT_THAT(text, testing::StartsWith(user_text));
    EXPECT_THAT(text, HasSubstr(fact));
    EXPECT_EQ(std::ranges::count(text, '\n'), user_text.empty() ? 1 : 2) << text;
  }
}

TEST(MagBridge, ClosesThePortOnlyOnceTheReaderIsDoneWithIt) {
  Rig rig;
  ASSERT_TRUE(rig.open());
  const vx_test::VerboseStderr log;
  std::atomic<int> reads = 0;
  // The port is checked after the sleep: had reset() closed it during the read, open_ports would
  // be 0 by then. EAGAIN must not end the reader, or the wait for a second read would fail.
  rig.cable.break_reads([&] {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // A slow read, for the shutdown to fall into.
    EXPECT_EQ(rig.cable.open_ports, 1);
    return errno = EAGAIN, -1;
  });
  EXPECT_TRUE(eventually([&] { return reads >= 2; }));
  // The bridge has to go here, because rig outlives the local counter that its reads increment.
  rig.bridge.reset();
  EXPECT_EQ(rig.cable.open_ports, 0);
  EXPECT_EQ(log.text(), "");
}

TEST(MagBridge, TheOtherGloveKeepsItsPulsesWhenTheSenderIsUnplugged) {
  Rig sender;
  // Declared second, so its bridge is destroyed before the registry it borrows from sender.
  Rig other(Hand::kLeft);
  ASSERT_TRUE(sender.open() && other.open(sender.pulses));
  const auto other_has = [&](int pulses) {
    return eventually([&] { return other.cable.with_glove(std::mem_fn(&Glove::pulse_count)) == pulses; });
  };
  sender.pulses.set_enabled(true);
  EXPECT_TRUE(other_has(1));
  ASSERT_TRUE(sender.unplug());
  // The shared registry was built on the sender's clock, so this is the clock to move for the next
  // pulse, even with that glove gone.
  sender.cable.clock.sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(other_has(2));
}

TEST(MagBridge, AQueryLeavesTheStreamRunningEvenIfItGoesUnanswered) {
  Rig rig;
  ASSERT_TRUE(rig.open());
  rig.step();
  EXPECT_TRUE(rig.bridge->query_device_info());
  EXPECT_EQ(rig.step().frame_seq, 2U);

  rig.cable.with_glove([](Glove& glove) { glove.misbehave({vx_sim::Fault::kSilent}); });
  EXPECT_FALSE(rig.bridge->query_device_info());
  EXPECT_EQ(rig.step().publish_counter, 3U);
}

TEST(MagBridge, AQueryReconnectsOnlyToTheSameTransmitter) {
  Rig rig;
  ASSERT_TRUE(rig.open() && rig.unplug());
  EXPECT_FALSE(rig.bridge->query_device_info());

  Glove& glove = rig.cable.glove();
  glove.plug_in();
  // One changed word makes this another transmitter, and the bridge must stay disconnected instead
  // of adopting it.
  ++glove.memory().tx_serial[2];
  EXPECT_FALSE(rig.bridge->query_device_info());
  EXPECT_TRUE(rig.bridge->disconnected());

  --glove.memory().tx_serial[2];
  EXPECT_TRUE(rig.bridge->query_device_info());
  EXPECT_FALSE(rig.bridge->disconnected());
  // No sample was sent before the unplugging, so the first frame after reconnecting is number 1.
  EXPECT_EQ(rig.step().publish_counter, 1U);
}

}  // namespace
}  // namespace vx
