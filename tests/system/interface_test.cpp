// What the C interface promises whatever the hand is doing.
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include "support/host.h"
#include "support/process.h"

namespace vx_test {
namespace {

namespace fs = std::filesystem;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StrEq;
using vx::Hand;

TEST(Interface, TellsItsVersions) {
  // All null at first, so an entry that the call leaves out fails its `StrEq` instead of being
  // read through a stray pointer.
  const char* versions[6] = {};
  vx_sdk_host_versions(versions);
  EXPECT_THAT(versions, ElementsAre(StrEq("1.2.1"), StrEq("1.1.4"), StrEq("1.1.3"), StrEq("2026-10-10 18:04:26"),
                                    StrEq("1.1.3"), StrEq("2026-10-10 18:04:27")));
  EXPECT_STREQ(vx_sdk_version(), versions[0]);
  EXPECT_STREQ(vx_sdk_magpose_version(), versions[1]);
  EXPECT_EQ(vx_sdk_abi_version(), 2);
}

// Calls one function without a handle, then without a place for its result. `Out` is deduced from
// the function's type. The array has room for a value per channel, as `vx_sdk_coil_valid` needs; a
// function that fills a single struct is handed the first element.
template <typename Handle, typename Out>
void expect_nulls_refused(int32_t (*call)(Handle*, Out*), vx_sdk_handle* glove) {
  Out out[VX_SDK_CHANNEL_COUNT];
  EXPECT_EQ(call(nullptr, out), VX_SDK_INVALID);
  EXPECT_EQ(call(glove, nullptr), VX_SDK_INVALID);
}

TEST(Interface, RefusesNullAndWhatIsOutOfRange) {
  Host host;
  ASSERT_TRUE(host.open());
  // A fold instead of a loop, since the functions differ in their output types and share no array.
  const auto check = [&](auto... calls) { (expect_nulls_refused(calls, host.glove()), ...); };
  check(vx_sdk_poll, vx_sdk_poll_coils, vx_sdk_coil_valid, vx_sdk_coil_interference, vx_sdk_coil_confidence,
        vx_sdk_forearm_root, vx_sdk_query_device_info, vx_sdk_get_mag_guard, vx_sdk_get_pinch_enabled);
  // Gestures are numbered from 1, so 0 is refused just as 9 is. The calls with a real handle show
  // that the number alone is enough for a refusal.
  const int32_t results[] = {vx_sdk_set_mag_guard(nullptr, 1),     vx_sdk_set_mag_guard(host.glove(), 3),
                             vx_sdk_set_pinch_enabled(nullptr, 1), vx_sdk_calib_start(nullptr, 1),
                             vx_sdk_calib_start(host.glove(), 0),  vx_sdk_calib_start(host.glove(), 9),
                             vx_sdk_calib_stop(nullptr),           vx_sdk_calib_solve(nullptr)};
  EXPECT_THAT(results, Each(VX_SDK_INVALID));
  EXPECT_THAT((std::array{vx_sdk_hand(nullptr), vx_sdk_probe_hand(nullptr, 0), vx_sdk_probe_hand("/no/such/port", 0)}),
              Each(-1));
  EXPECT_EQ(vx_sdk_calib_suggested_seconds(9), 0.0);
  EXPECT_EQ(vx_sdk_create(nullptr), nullptr);
  // These two have no result to compare: the test passes if the program survives them.
  vx_sdk_destroy(nullptr);
  vx_sdk_host_versions(nullptr);
}

// The configuration is checked before anything is created. Neither the parameter folder nor a file
// beside the profile may appear, and without the switch nothing is written to the log either.
TEST(Interface, ARefusedConfigurationLeavesNoTrace) {
  const Host host;
  const char* port = host.pty.port().c_str();
  const char* param_dir = host.param_dir.c_str();
  const CapturedStderr log;
  for (const vx_sdk_config& config : {vx_sdk_config{nullptr, 0, VX_SDK_HAND_AUTO, nullptr, param_dir},
                                      {"", 0, VX_SDK_HAND_AUTO, nullptr, param_dir},
                                      {port, 1000000, VX_SDK_HAND_AUTO, nullptr, param_dir},
                                      {port, 0, 3, "hand.bin", param_dir},
                                      {port, 0, VX_SDK_HAND_LEFT, "", param_dir}}) {
    EXPECT_EQ(vx_sdk_create(&config), nullptr);
  }
  EXPECT_FALSE(fs::exists(host.param_dir));
  EXPECT_TRUE(fs::is_empty(host.profile.parent_path()));
  EXPECT_EQ(log.text(), "");
}

TEST(Interface, ARefusedConfigurationSaysWhyUnderTheSwitch) {
  const Host host;
  const char* port = host.pty.port().c_str();
  // Each case has one thing wrong: hand 3 comes with a profile path, so that it is not refused for
  // lacking one. An empty profile path is reported like a null one, while an empty and a null port
  // have lines of their own.
  const std::pair<std::optional<vx_sdk_config>, const char*> cases[] = {
      {std::nullopt, "config: is null"},
      {vx_sdk_config{nullptr, 0, VX_SDK_HAND_AUTO, nullptr, nullptr}, "mag_bridge_create: port is null"},
      {vx_sdk_config{"", 0, VX_SDK_HAND_AUTO, nullptr, nullptr}, "mag_bridge_create: port is empty"},
      {vx_sdk_config{port, 1000000, VX_SDK_HAND_AUTO, nullptr, nullptr}, "mag_bridge_create: unsupported baud 1000000"},
      {vx_sdk_config{port, 0, 3, "hand.bin", nullptr}, "config: hand 3 is none of"},
      {vx_sdk_config{port, 0, VX_SDK_HAND_LEFT, nullptr, nullptr},
       "config: hand 1 is given without a hand_profile_path"},
      {vx_sdk_config{port, 0, VX_SDK_HAND_RIGHT, "", nullptr}, "config: hand 2 is given without a hand_profile_path"},
  };
  for (const auto& [config, fact] : cases) {
    const VerboseStderr log;
    // `nullopt` stands for a null configuration pointer, which an optional's address could not
    // express.
    EXPECT_EQ(vx_sdk_create(config ? &*config : nullptr), nullptr);
    // A developer's line, and no sentence for the user.
    EXPECT_THAT(log.text(), HasSubstr(fact));
    EXPECT_EQ(std::ranges::count(log.text(), '\n'), 1) << log.text();
  }
}

TEST(Interface, ProbesTheHand) {
  // The temporary glove lives until the end of the full expression, and so throughout the probe.
  EXPECT_EQ(vx_sdk_probe_hand(vx_sim::PtyGlove(Hand::kLeft).port().c_str(), 0), VX_SDK_HAND_LEFT);
  vx_sim::PtyGlove right(Hand::kRight);
  // A hand type of 7 must still be answered with the right hand. The probe also takes an explicit
  // 115200 where the one above passes 0.
  right.glove()->memory().hand_type = 7;
  EXPECT_EQ(vx_sdk_probe_hand(right.port().c_str(), 115200), VX_SDK_HAND_RIGHT);
}

TEST(Interface, AGivenHandOverrulesTheGloveAndNoModelIsWritten) {
  Host host(Hand::kRight);
  const VerboseStderr log;
  // The configured hand wins over the glove's own answer. The start succeeds, and the disagreement
  // is only a line in the developer's log.
  ASSERT_TRUE(host.open(VX_SDK_HAND_LEFT));
  EXPECT_EQ(vx_sdk_hand(host.glove()), VX_SDK_HAND_LEFT);
  EXPECT_THAT(log.text(), HasSubstr("the glove says it is a right hand; tracking it as the configured left hand"));
  EXPECT_THAT(files_below(host.param_dir / ".rt"), IsEmpty()) << "the interpreter is given the library's own bytes";
}

TEST(Interface, HasNothingToShowBeforeTheFirstSample) {
  Host host;
  // The glove never answers the request for samples, so the start succeeds but no sample arrives.
  // The polls then succeed with an unchanged frame, while the calls that need a sample report a
  // wrong state.
  host.pty.glove()->misbehave({vx_sim::Fault::kSilent, vx::kFullSample.command});
  ASSERT_TRUE(host.open());

  vx_sdk_hand_frame hand;
  ASSERT_EQ(vx_sdk_poll(host.glove(), &hand), VX_SDK_OK);
  EXPECT_EQ(hand.status, VX_SDK_FRAME_UNCHANGED);
  // The identity rotation with w first, so a host that draws this frame regardless still gets a
  // usable orientation.
  EXPECT_THAT(hand.orientation[0], ElementsAre(1, 0, 0, 0));
  vx_sdk_coil_frame coils{};
  ASSERT_EQ(vx_sdk_poll_coils(host.glove(), &coils), VX_SDK_OK);
  EXPECT_EQ(coils.status, VX_SDK_FRAME_UNCHANGED);
  EXPECT_EQ(coils.format_version, 0);
  // Filled with nines, so each zero must have been written by the call.
  uint8_t valid[] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(vx_sdk_coil_valid(host.glove(), valid), VX_SDK_OK);
  EXPECT_THAT(valid, Each(0));
  float confidence[VX_SDK_CHANNEL_COUNT];
  EXPECT_EQ(vx_sdk_coil_confidence(host.glove(), confidence), VX_SDK_WRONG_STATE);
  vx_sdk_forearm_frame forearm;
  EXPECT_EQ(vx_sdk_forearm_root(host.glove(), &forearm), VX_SDK_WRONG_STATE);

  // Stopping needs a recording that runs, and starting needs that none does. The last stop ends a
  // recording without samples: it fails and stores no archive, which is why the solve then misses
  // `open_static`.
  EXPECT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_WRONG_STATE);
  EXPECT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_OPEN_STATIC), VX_SDK_OK);
  EXPECT_EQ(vx_sdk_calib_start(host.glove(), VX_SDK_GESTURE_FIST_STATIC), VX_SDK_WRONG_STATE);
  EXPECT_EQ(vx_sdk_calib_stop(host.glove()), VX_SDK_FAILED);
  const VerboseStderr log;
  EXPECT_EQ(vx_sdk_calib_solve(host.glove()), VX_SDK_WRONG_STATE);
  EXPECT_THAT(log.text(), HasSubstr("open_static has not been recorded"));
}

TEST(Interface, ADamagedProfileFailsTheStartAndIsLeftAlone) {
  Host host(Hand::kLeft);
  const ScopedWorkingDirectory here(host.directory.path());
  // Without a profile path the library looks for `hand_profile_left.bin` in the working directory,
  // hence the change of directory above.
  host.profile.clear();
  write_text("hand_profile_left.bin", "VXP1 and then rubbish");
  const CapturedStderr log;
  EXPECT_FALSE(host.open());
  EXPECT_EQ(log.text(), "手部跟踪启动失败。\n");
  EXPECT_EQ(read_text("hand_profile_left.bin"), "VXP1 and then rubbish");
}

TEST(Interface, KeepsTheFolderItWasLoadedFromWhenTheHostMovesOn) {
  // A copy loaded by a name relative to the working directory, as a relative library path gives it.
  const TempDir host_dir;
  fs::create_directories(host_dir / "app/lib");
  fs::create_directories(host_dir / "elsewhere");
  // A copy, because the parameter folder is made beside the library and must land in the temporary
  // directory.
  fs::copy_file(fs::path(VX_TEST_LIBRARY_DIR) / "libvx_sdk.so", host_dir / "app/lib/libvx_sdk.so");

  // Done in a child, since the working directory and stderr belong to a whole process. The child's
  // status tells the outcomes apart: 0 for the refusal that is expected, 2 if the copy cannot be
  // loaded, 3 if a handle is given for a port that does not exist.
  const int status = exit_status_in_child([&] {
    const vx::FileDescriptor nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ::dup2(nowhere.get(), STDERR_FILENO);
    fs::current_path(host_dir / "app");
    void* copy = ::dlopen("lib/libvx_sdk.so", RTLD_NOW);
    if (copy == nullptr) return 2;
    const auto create = reinterpret_cast<decltype(&vx_sdk_create)>(::dlsym(copy, "vx_sdk_create"));
    // The directory changes between loading and the first call. A library that resolved its
    // relative name only now would make `elsewhere/lib/param`, which the last check looks for.
    fs::current_path(host_dir / "elsewhere");
    const vx_sdk_config config{"/no/such/port", 0, VX_SDK_HAND_AUTO, nullptr, nullptr};
    return create(&config) == nullptr ? 0 : 3;  // The parameter folder is made before the port is opened.
  });
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(fs::is_directory(host_dir / "app/lib/param/.rt"));
  EXPECT_FALSE(fs::exists(host_dir / "elsewhere/lib"));
}

TEST(Interface, ADamagedProfileSaysWhatIsWrongWithItUnderTheSwitch) {
  Host host;
  // The zeros are appended one at a time, because a string built from a literal ends at its first
  // zero. The header is 8 bytes long. The cases follow the order of the checks: 21 bytes are too
  // few; 40 are enough but lack the header; 8 + 33 = 41 do not match the expected size; 8 + 32 =
  // 40 do, and fail only at the checksum.
  const std::string header = std::string("VXP1") + '\0' + '\0' + '\0' + '\0';
  const std::pair<std::string, const char*> cases[] = {
      {"VXP1 and then rubbish", "profile too small"},
      {std::string(40, 'x'), "not a hand profile"},
      {header + std::string(33, '\0'), "profile size mismatch"},
      {header + std::string(32, '\0'), "profile checksum failed"},
  };
  for (const auto& [content, reason] : cases) {
    write_text(host.profile, content);
    const VerboseStderr log;
    EXPECT_FALSE(host.open());
    EXPECT_THAT(log.text(), HasSubstr(fmt::format("{}: {}", host.profile.native(), reason)));
  }
  // The file has to go first, since a directory cannot be created over it. On Linux a directory
  // can be opened for reading, and it is the read that fails.
  fs::remove(host.profile);
  fs::create_directories(host.profile);
  const VerboseStderr log;
  EXPECT_FALSE(host.open());
  EXPECT_THAT(log.text(), HasSubstr("cannot read profile: " + host.profile.native() + ": a directory"));
}

}  // namespace
}  // namespace vx_test
