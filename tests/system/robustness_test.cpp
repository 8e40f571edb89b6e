// Cables that are pulled, disks that are full, and hosts with habits of their own.
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <gmock/gmock.h>

#include "support/host.h"
#include "support/process.h"
#include "support/real_tflite.h"

namespace vx_test {
namespace {

namespace fs = std::filesystem;
using testing::AnyOf;
using testing::HasSubstr;
using vx_sim::Fault;

// The wait lets a fresh or reconnected handle settle before its error is taken. The limit is
// loose: it tells a tracker that works from one that does not, and says nothing of accuracy.
void expect_tracking(Host& host) {
  host.watch(0.5);
  EXPECT_LT(host.fingertip_error_mm(0.2), 3.0);
}

// A step of the start at which the glove goes away: `unplugging` names the command that triggers
// it, and `message` is all that the user may then read.
struct StartupPhase {
  const char* name;
  vx_sim::Misbehaviour unplugging;
  const char* message;
};

// Found by GoogleTest through the argument's type. `PrintToStringParamName` makes the test's name
// from it, so `name` must be unique and consist of letters, digits or underscores.
void PrintTo(const StartupPhase& phase, std::ostream* out) { *out << phase.name; }

using UnpluggedAtStartup = testing::TestWithParam<StartupPhase>;
INSTANTIATE_TEST_SUITE_P(
    , UnpluggedAtStartup,
    testing::Values(
        StartupPhase{"Identity", {Fault::kUnplug, vx::kCommandGloveInfo}, "手套没有响应，请确认已插上并通电。\n"},
        StartupPhase{"TransmitterInfo", {Fault::kUnplug, vx::kCommandTxGetInfo}, "从手套读取参数失败，请重试。\n"},
        StartupPhase{"TransmitterData", {Fault::kUnplug, vx::kCommandTxReadData, 1}, "从手套读取参数失败，请重试。\n"},
        StartupPhase{"Receivers", {Fault::kUnplug, vx::kCommandRxParams}, "手套手指参数不完整，请重新插拔 USB。\n"}),
    testing::PrintToStringParamName());

// The same host is opened twice, so a start that fails must neither keep the port nor leave
// anything in the parameter folder that stops the next one.
TEST_P(UnpluggedAtStartup, FailsWithItsMessageAndStartsTheNextTime) {
  Host host;
  host.pty.glove()->memory().tx_chunk_limit = 100;
  host.pty.glove()->misbehave(GetParam().unplugging);
  const CapturedStderr log;
  EXPECT_FALSE(host.open());
  EXPECT_EQ(log.text(), GetParam().message);

  // The glove is told to behave before it is plugged in again, so that the next start, which sends
  // the same command, does not lose it too.
  host.pty.glove()->behave();
  host.pty.plug_in();
  ASSERT_TRUE(host.open());
  expect_tracking(host);
}

// Unplugged at these commands, the glove still yields a handle, unlike in the phases above. The
// host learns of the loss from its polls.
TEST(Unplugged, AtTheEndOfStartupGivesAHandleThatIsDisconnected) {
  for (const uint16_t command : {uint16_t{vx::kCommandRxParams + VX_SDK_RING}, vx::kFullSample.command}) {
    Host host;
    host.pty.glove()->misbehave({Fault::kUnplug, command});
    ASSERT_TRUE(host.open());
    vx_sdk_hand_frame frame;
    // The first polls may still succeed, since the loss need not have been noticed yet when the
    // start returns.
    EXPECT_TRUE(eventually([&] { return vx_sdk_poll(host.glove(), &frame) == VX_SDK_FAILED; }));
  }
}

TEST(Unplugged, InMidStreamIsReportedOnceAndAQueryReconnects) {
  Host host;
  ASSERT_TRUE(host.open());
  host.watch(0.2);
  const CapturedStderr log;
  host.pty.unplug();
  vx_sdk_hand_frame frame;
  // Once a poll has reported the loss, the other calls must fail too, without waiting. The query
  // fails because it finds no glove to reconnect to yet.
  ASSERT_TRUE(eventually([&] { return vx_sdk_poll(host.glove(), &frame) == VX_SDK_FAILED; }));
  vx_sdk_coil_frame coils;
  EXPECT_EQ(vx_sdk_poll_coils(host.glove(), &coils), VX_SDK_FAILED);
  vx_sdk_device_info info{};
  EXPECT_EQ(vx_sdk_query_device_info(host.glove(), &info), VX_SDK_FAILED);

  host.pty.plug_in();
  // It is the query that reconnects. Comparing the serial shows that it was answered by the glove,
  // and tracking must then go on with the same handle.
  ASSERT_EQ(vx_sdk_query_device_info(host.glove(), &info), VX_SDK_OK);
  EXPECT_EQ(std::to_array(info.tx_serial), host.pty.glove()->memory().tx_serial);
  expect_tracking(host);
  // Which sentence appears depends on how the loss was noticed. Matching the whole log shows that
  // it was told once, although several calls failed.
  EXPECT_THAT(log.text(), AnyOf("手套已断开。\n", "手套连接中断。\n"));
}

// Root may open a terminal that another holds exclusively, so when the tests run as root only the lock on the port
// keeps the second opener out; otherwise the terminal does too.
TEST(BusyPort, FailsAnotherStartAndLeavesTheFirstHandleItsGlove) {
  Host host;
  ASSERT_TRUE(host.open());
  host.watch(0.2);
  // The second start gets a profile and a parameter folder of its own, so the port is the only
  // thing that it shares with the first.
  const TempDir elsewhere;
  const std::string profile = elsewhere / "hand.bin";
  const std::string param_dir = elsewhere / "param";
  const vx_sdk_config config = {host.pty.port().c_str(), 0, VX_SDK_HAND_AUTO, profile.c_str(), param_dir.c_str()};
  {
    const CapturedStderr log;
    EXPECT_EQ(vx_sdk_create(&config), nullptr);
    EXPECT_EQ(vx_sdk_probe_hand(config.port, 0), -1);
    // One sentence for two failures: it comes from the start, and a failed probe tells the user
    // nothing.
    EXPECT_EQ(log.text(), "打不开串口（权限不够或已被占用）。\n");
  }
  {
    const VerboseStderr log;
    EXPECT_EQ(vx_sdk_create(&config), nullptr);
    EXPECT_EQ(vx_sdk_probe_hand(config.port, 0), -1);
    // One line from the start, one from the probe.
    const std::string busy = "open " + host.pty.port().string() + " failed: Device or resource busy";
    EXPECT_THAT(log.text(), HasSubstr("mag_bridge_create: " + busy));
    EXPECT_THAT(log.text(), HasSubstr("mag_bridge_probe_hand: " + busy));
  }

  // The holder itself still asks the glove.
  vx_sdk_device_info info{};
  EXPECT_EQ(vx_sdk_query_device_info(host.glove(), &info), VX_SDK_OK);
  EXPECT_EQ(std::to_array(info.tx_serial), host.pty.glove()->memory().tx_serial);
  // Captured from here on to show that the refused attempts have not disturbed the first handle's
  // stream.
  const CapturedStderr log;
  expect_tracking(host);
  EXPECT_EQ(log.text(), "");

  // Closing must free the port at once. The second handle then holds it in the same way, so the
  // probe is still refused.
  host.close();
  const std::unique_ptr<vx_sdk_handle, decltype(&vx_sdk_destroy)> second(vx_sdk_create(&config), vx_sdk_destroy);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(vx_sdk_probe_hand(config.port, 0), -1);
}

// Paths that fail in different ways: some cannot be opened, while `notes.txt` and `/dev/null` can
// be but are no terminals. The user reads the same sentence for all of them, and only the
// developer's line tells them apart.
TEST(MistypedPort, IsSaidToBeNoSerialPortWithTheSystemsReasonUnderTheSwitch) {
  const TempDir directory;
  // Serves twice: as a file that is no terminal, and as the parent of a path whose parent is no
  // directory.
  write_text(directory / "notes.txt", "");
  const std::string param_dir = directory / "param";
  const std::pair<fs::path, const char*> cases[] = {
      {directory / "ttyUSB9", "No such file or directory"},
      {directory / "notes.txt/tty", "Not a directory"},
      {directory.path(), "Is a directory"},
      {directory / "notes.txt", "Inappropriate ioctl for device"},
      {"/dev/null", "Inappropriate ioctl for device"},
  };
  for (const auto& [port, reason] : cases) {
    const vx_sdk_config config = {port.c_str(), 0, VX_SDK_HAND_AUTO, nullptr, param_dir.c_str()};
    {
      const CapturedStderr log;
      EXPECT_EQ(vx_sdk_create(&config), nullptr);
      EXPECT_EQ(log.text(), "打不开串口（没有这个设备，或它不是串口），请检查端口名。\n") << port;
    }
    const VerboseStderr log;
    EXPECT_EQ(vx_sdk_create(&config), nullptr);
    EXPECT_THAT(log.text(), HasSubstr(fmt::format("mag_bridge_create: open {} failed: {}\n", port.native(), reason)));
  }
}

TEST(UnwritableDirectory, FailsTheStartAndLosesNoFile) {
  Host host;
  // Spans all three starts. The single sentence expected at the end belongs to the first, so the
  // two that succeed must be silent.
  const CapturedStderr log;
  {
    const ReadOnlyTree read_only(host.directory.path());
    EXPECT_FALSE(host.open());
  }
  ASSERT_TRUE(host.open());
  // Listed after a complete start. The next one runs with a full disk, so a file that it tried to
  // rewrite would fail the start or change this list.
  const auto files = files_below(host.param_dir);
  {
    const FullDisk full_disk(1000);
    EXPECT_TRUE(host.open()) << "a start that finds the glove's files writes nothing";
  }
  EXPECT_EQ(log.text(), "内部资源解包失败。\n");
  EXPECT_EQ(files_below(host.param_dir), files);
}

TEST(UnwritableDirectory, SaysWhichFileAndWhyUnderTheSwitch) {
  Host host;
  {
    const VerboseStderr log;
    const ReadOnlyTree read_only(host.directory.path());
    EXPECT_FALSE(host.open());
    EXPECT_THAT(log.text(), HasSubstr(fmt::format("param_dir {} cannot be used: {}: Permission denied; or set "
                                                  "param_dir to a folder of your own\n",
                                                  host.param_dir.native(), host.param_dir.native())));
    EXPECT_THAT(log.text(), testing::EndsWith("\n内部资源解包失败。\n"));
  }
  // The directory can be written again, so this start gets further and fails on a file's content.
  // The name reported is not the final one: it ends in `.param.` and six hex digits, as in
  // `x.param.0a1b2c`.
  const VerboseStderr log;
  const FullDisk full_disk(1000);
  EXPECT_FALSE(host.open());
  EXPECT_THAT(log.text(), testing::HasSubstr("glove_param: failed to write " + host.param_dir.native() + "/"));
  EXPECT_THAT(log.text(), testing::ContainsRegex("\\.param\\.[0-9a-f]{6}: File too large\n"));
}

TEST(Strangers, HaveNoSayInTheParameterFolderOrTheProfile) {
  Host host;
  fs::create_directories(host.param_dir);
  // Mode 0777, which lets everyone write. The start must refuse the folder and leave its mode
  // alone, giving the user the exact command to run.
  fs::permissions(host.param_dir, fs::perms::all);
  {
    const VerboseStderr log;
    EXPECT_FALSE(host.open());
    EXPECT_THAT(log.text(),
                HasSubstr(fmt::format("param_dir {} cannot be used: {}: writable by others (mode 0777): "
                                      "chmod go-w {}; or set param_dir to a folder of your own\n",
                                      host.param_dir.native(), host.param_dir.native(), host.param_dir.native())));
    EXPECT_THAT(log.text(), HasSubstr("内部资源解包失败。\n"));
  }
  // Put right first, so that the next refusal can only be due to the profile.
  fs::permissions(host.param_dir, fs::perms(0755));

  // The key is in every copy of the library, so anyone who may write the profile may choose the hand.
  write_text(host.profile, "whatever");
  fs::permissions(host.profile, fs::perms(0666));
  {
    const VerboseStderr log;
    EXPECT_FALSE(host.open());
    EXPECT_THAT(log.text(),
                HasSubstr(fmt::format("hand profile {}: cannot read profile: {}: writable by others (mode "
                                      "0666): chmod go-w {}\n",
                                      host.profile.native(), host.profile.native(), host.profile.native())));
    EXPECT_THAT(log.text(), HasSubstr("手部跟踪启动失败。\n"));
  }
  // Removed rather than given another mode, because its content would fail the start as well.
  fs::remove(host.profile);
  ASSERT_TRUE(host.open());
  expect_tracking(host);
}

TEST(Strangers, ASwappedParameterFolderChangesNothingOutsideTheOneThatWasChecked) {
  Host host;
  ASSERT_TRUE(host.open());
  const fs::path other = host.directory / "other";
  // Files with names that the library uses itself, so a write that followed the path into this
  // folder would overwrite them.
  write_text(other / "sdk_calib/open_static.npz", "another recording");
  write_text(other / ".rt/hand_seed_left.toml", "another seed");
  // A mode unlike the 0755 used elsewhere, so that a change made by the library would show.
  fs::permissions(other, fs::perms(0750));
  const auto files = files_below(other);

  // As one who could rename the folder would, were it anywhere that the start let pass.
  fs::rename(host.param_dir, host.directory / "moved");
  // The old path now leads to `other`. The library must keep to the folder that it opened at the
  // start, wherever that is now, so the recording turns up below `moved`.
  fs::create_symlink(other, host.param_dir);
  host.perform(vx_sim::flexing_fingers());
  ASSERT_TRUE(host.watch_until_tracked());
  ASSERT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_OPEN_STATIC), VX_SDK_OK);
  host.watch(0.3);
  ASSERT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_OK);

  EXPECT_EQ(files_below(other), files);
  EXPECT_EQ(read_text(other / "sdk_calib/open_static.npz"), "another recording");
  EXPECT_EQ(read_text(other / ".rt/hand_seed_left.toml"), "another seed");
  EXPECT_EQ(fs::status(other).permissions(), fs::perms(0750));
  EXPECT_TRUE(fs::exists(host.directory / "moved/sdk_calib/open_static.npz"));
}

// The wearer should not perform all the gestures only to find at the end that the profile cannot
// be stored, so the first start of a recording checks for it.
TEST(Strangers, AProfileThatCannotBeWrittenIsRefusedBeforeAnythingIsRecorded) {
  const struct {
    const char* profile;
    const char* reason;
  } cases[] = {{"missing/hand.bin", "No such file or directory"}, {"file/hand.bin", "Not a directory"}};
  for (const auto& [profile, reason] : cases) {
    Host host;
    write_text(host.directory / "file", "in the way");
    host.profile = host.directory / profile;
    // The start itself succeeds: a profile that is not there means the default calibration.
    ASSERT_TRUE(host.open()) << profile;
    const VerboseStderr log;
    EXPECT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_OPEN_STATIC), VX_SDK_FAILED) << profile;
    EXPECT_THAT(log.text(),
                HasSubstr(fmt::format("calib_start: the hand profile {} cannot be written (", host.profile.native())));
    EXPECT_THAT(log.text(), HasSubstr(fmt::format(": {}): set hand_profile_path to", reason)));
    EXPECT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_WRONG_STATE) << "nothing is being recorded";
    EXPECT_FALSE(fs::exists(host.param_dir / "sdk_calib"));
    // Covers both cases: `missing` must not have been created, and `file` exists but must still be
    // no directory.
    EXPECT_FALSE(fs::exists(host.profile.parent_path()) && fs::is_directory(host.profile.parent_path()));
  }
}

TEST(Strangers, ACalibrationIsRefusedWhereTheHeldProfileFolderCannotBeWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  constexpr uid_t kNobody = 65534;
  Host host;
  ASSERT_TRUE(host.open());
  fs::permissions(host.directory.path(), fs::perms(0755));  // Somebody else must be able to look in.
  // The path now leads to a folder that the user may write; the one held since the start, where the profile would be
  // written at the end, is root's.
  fs::rename(host.profile.parent_path(), host.directory / "moved");
  fs::create_directories(host.profile.parent_path());
  // The group of -1 leaves the folder's group as it is.
  ASSERT_EQ(::chown(host.profile.parent_path().c_str(), kNobody, -1), 0);
  {
    const ReadOnlyTree as_nobody(host.directory.path());  // Run as that user.
    const VerboseStderr log;
    EXPECT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_OPEN_STATIC), VX_SDK_FAILED);
    EXPECT_THAT(log.text(), HasSubstr("Permission denied): set hand_profile_path to"));
  }
  // Asked after the block, with the original rights back, so the wrong state cannot be blamed on
  // missing permissions.
  EXPECT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_WRONG_STATE) << "nothing is being recorded";
}

TEST(Strangers, WhatAnEarlierVersionLeftForOthersToWriteIsNotTrusted) {
  Host host;
  ASSERT_TRUE(host.open());
  host.close();
  // As an earlier version left them under a umask of 002: a cache file that someone of the group rewrote, and a
  // recordings' folder.
  fs::path transmitter;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(host.param_dir)) {
    if (entry.path().filename().native().starts_with("TX_")) transmitter = entry.path();
  }
  ASSERT_FALSE(transmitter.empty());
  const std::string rewritten = "M_tx,1.3,0,0,0,1.3,0,0,0,1.3\n";
  // Keeps the first 28 characters of the real name and replaces the rest, so the file still passes
  // for one of this glove's.
  const fs::path old = transmitter.parent_path() / (transmitter.filename().native().substr(0, 28) + "2401010000.param");
  fs::rename(transmitter, old);
  write_text(old, rewritten);
  fs::permissions(old, fs::perms(0664));
  const fs::path recordings = host.param_dir / "sdk_calib";
  fs::create_directory(recordings);
  fs::permissions(recordings, fs::perms(0775));

  {
    // A cache file that others may write does not fail the start: it is renamed and its content is
    // downloaded from the glove again. The recordings' folder does not matter yet, and is refused
    // only when a recording is to start.
    const VerboseStderr log;
    ASSERT_TRUE(host.open());
    EXPECT_THAT(log.text(), HasSubstr("glove_param: set aside " + old.native() + " (user "));
    EXPECT_THAT(log.text(), HasSubstr("glove_param: downloading TX calib"));
  }
  expect_tracking(host);
  EXPECT_EQ(read_text(old.native() + ".untrusted"), rewritten) << "kept as it was, under a name of its own";
  {
    const VerboseStderr log;
    EXPECT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_OPEN_STATIC), VX_SDK_FAILED);
    EXPECT_THAT(log.text(),
                HasSubstr(fmt::format("calib_start: the recordings cannot be stored: {}: writable by others "
                                      "(mode 0775): chmod go-w {}; or set param_dir to a folder of your "
                                      "own\n",
                                      recordings.native(), recordings.native())));
  }
  fs::permissions(recordings, fs::perms(0755));
  ASSERT_TRUE(host.watch_until_tracked());
  ASSERT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_OPEN_STATIC), VX_SDK_OK);
  host.watch(0.3);
  ASSERT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_OK);
  // Only the owner may write the archive, unlike the group-writable files above.
  EXPECT_EQ(fs::status(recordings / "open_static.npz").permissions(), fs::perms(0644));

  // Made writable by the group again after the start: the recordings are there, but cannot be trusted.
  fs::permissions(recordings, fs::perms(0775));
  const VerboseStderr log;
  // Only one gesture has been recorded, yet the result is a failure and not a wrong state: the
  // folder's mode is checked before the recordings are counted.
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_FAILED);
  EXPECT_THAT(log.text(), HasSubstr(fmt::format("calib_solve: the recordings cannot be read: {}: writable by others "
                                                "(mode 0775): chmod go-w {}; or set param_dir to a folder of your "
                                                "own\n",
                                                recordings.native(), recordings.native())));
}

using StrangersLibrary = NeedsRealTfLite;

TEST_F(StrangersLibrary, LeftInAFolderAnyoneCanWriteIsPassedOver) {
  // A link to a library of root's that is no inference library, where the search looks first above the parameter
  // folder.
  Host host;
  const fs::path planted = host.directory / "third_party/tflite_c" / kTfLiteName;
  fs::create_directories(planted.parent_path());
  // World-writable with the sticky bit, like `/tmp`. Both levels are opened up, so the candidate
  // lies where anyone could have put it.
  for (const fs::path& folder : {planted.parent_path().parent_path(), planted.parent_path()})
    fs::permissions(folder, fs::perms(01777));
  // The link's target lies beside the real library, so looking at the target alone would not give
  // the link away.
  fs::create_symlink(real_tflite().parent_path() / "libvx_sdk.so", planted);

  const VerboseStderr log;
  ASSERT_TRUE(host.open());
  expect_tracking(host);
  // With `RTLD_NOLOAD`, `dlopen` returns a handle only for a library that is already loaded, so a
  // null pointer means that the real one was not taken. The handle counts as a reference, which
  // `dlclose` gives back.
  const std::unique_ptr<void, int (*)(void*)> loaded(dlopen(real_tflite().c_str(), RTLD_NOW | RTLD_NOLOAD), dlclose);
  EXPECT_TRUE(loaded);
  // Spelled as the library logs it, not normalised: `.rt/..` is the parameter folder and the next
  // `..` the host's directory, so this is the same file as `planted`.
  const fs::path candidate = host.param_dir / ".rt/../../third_party/tflite_c" / kTfLiteName;
  EXPECT_THAT(log.text(), HasSubstr("tflite: passed over " + candidate.native() + ": "));
  EXPECT_THAT(log.text(), HasSubstr("tflite: loaded " + (real_tflite().parent_path() / kTfLiteName).native()));
}

TEST(UnusualHost, WithOverAThousandDescriptors) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Raises the soft limit to 2048 but never lowers a higher one. If the hard limit is below that,
  // `setrlimit` fails and the test stops here.
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2048);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  // A new descriptor gets the lowest free number, so with 1100 taken the library's are above 1023,
  // the highest that `select` can handle in an `fd_set`.
  std::vector<vx::FileDescriptor> ballast;
  while (ballast.size() < 1100) ASSERT_TRUE(ballast.emplace_back(::open("/dev/null", O_RDONLY)));

  Host host;
  ASSERT_TRUE(host.open());
  expect_tracking(host);
}

TEST(UnusualHost, ThatOpensAndClosesAgainAndAgainLosesNothing) {
  // The iterator has a descriptor of its own open while it counts, which adds the same one to both
  // counts of `/proc/self/fd`.
  const auto entries = [](const char* directory) { return std::distance(fs::directory_iterator(directory), {}); };
  Host host;
  // Closes in the middle of a recording, so destroying the handle must clean that up as well.
  const auto cycle = [&] {
    ASSERT_TRUE(host.open());
    ASSERT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_REPEATED_FIST), VX_SDK_OK);
    host.watch(0.1);
    host.close();
  };
  cycle();  // The first loads libraries that stay.
  const auto descriptors = entries("/proc/self/fd");
  const auto threads = entries("/proc/self/task");
  // Four rounds, so that something lost in each would leave four entries too many.
  for (int round = 0; round < 4; ++round) cycle();

  // Memory is watched by the leak sanitizer, in the build that has it.
  EXPECT_EQ(entries("/proc/self/fd"), descriptors);
  // Threads get some time, because the kernel may list one for a moment after it has ended. Fewer
  // than before is fine too.
  EXPECT_TRUE(eventually([&] { return entries("/proc/self/task") <= threads; }));
}

}  // namespace
}  // namespace vx_test
