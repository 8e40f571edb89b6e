#include "magsensor/orientation/tflite_search.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <thread>

#include "base/files.h"
#include "magsensor/orientation/tflite.h"
#include "magsensor/prediction/model_directory.h"
#include "support/process.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using vx_test::kTfLiteName;

constexpr uid_t kStranger = 54321;
constexpr const char* kStrangersMark = "VX_TEST_STRANGER_RAN";

std::optional<fs::path> chosen(const vx_test::ModelDirectory& models) {
  const std::optional<TfLiteLibraryFile> file = find_tflite_library(models.path());
  return file ? std::optional(file->candidate) : std::nullopt;
}

bool give_to_stranger(const fs::path& path) { return ::lchown(path.c_str(), kStranger, -1) == 0; }

TEST(TfLiteSearch, PrefersThirdPartyFoldersAndVersionedNames) {
  const vx_test::ModelDirectory models;
  EXPECT_FALSE(chosen(models));

  // Each one is preferred to all before it.
  for (const char* name : {"libtensorflowlite_c.so", "libtensorflowlite_c.so.2.17.1",
                           "../../../third_party/tflite_c/libtensorflowlite_c.so",
                           "../../third_party/tflite_c/linux_x86/libtensorflowlite_c.so",
                           "../third_party/tflite_c/linux_arm64/libtensorflowlite_c.so",
                           "../third_party/tflite_c/libtensorflowlite_c.so"}) {
    vx_test::write_text((models / name).lexically_normal(), "");
    EXPECT_EQ(chosen(models), models / name);
  }
  EXPECT_EQ(tflite_library_candidates(models.path()).back(), vx::library_file()->parent_path() / "mlp" / kTfLiteName);
}

TEST(TfLiteSearch, PassesOverWhatOthersCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const auto chmod = [](const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); };
  // The planted file is replaced by a link to a sound file elsewhere, as a library of the system's would be.
  const auto link_to_sound = [](const fs::path& file) {
    const fs::path sound = file.parent_path().parent_path() / "sound/sound.so";
    vx_test::write_text(sound, "");
    fs::remove(file);
    fs::create_symlink(sound, file);
    return sound;
  };
  const struct {
    const char* name;
    std::function<void(const fs::path& file)> change;
    const char* refused_step;  ///< Relative to the planted file's folder; none when it is chosen.
  } cases[] = {
      {"sound", [](const fs::path&) {}, nullptr},
      {"the stranger's file", [](const fs::path& file) { ASSERT_TRUE(give_to_stranger(file)); }, kTfLiteName},
      {"writable by the group", [&](const fs::path& file) { chmod(file, 0664); }, kTfLiteName},
      {"in the stranger's folder", [](const fs::path& file) { ASSERT_TRUE(give_to_stranger(file.parent_path())); },
       "."},
      {"in a folder above that is the stranger's",
       [](const fs::path& file) { ASSERT_TRUE(give_to_stranger(file.parent_path().parent_path())); }, ".."},
      {"in a folder anyone can write", [&](const fs::path& file) { chmod(file.parent_path(), 0777); }, "."},
      {"in a folder anyone can write, with the sticky bit",
       [&](const fs::path& file) { chmod(file.parent_path(), 01777); }, "."},
      {"a pipe, which is not waited for",
       [](const fs::path& file) { ASSERT_TRUE(fs::remove(file) && ::mkfifo(file.c_str(), 0644) == 0); }, kTfLiteName},
      {"through a link of ours, to a sound file", [&](const fs::path& file) { link_to_sound(file); }, nullptr},
      {"through a relative link of ours, to a sound file",
       [&](const fs::path& file) {
         link_to_sound(file);
         fs::remove(file);
         fs::create_symlink("../sound/sound.so", file);
       },
       nullptr},
      {"through a link that leads back to itself",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_symlink(file.filename(), file);
       },
       kTfLiteName},
      {"through the stranger's link, to a sound file",
       [&](const fs::path& file) {
         link_to_sound(file);
         ASSERT_TRUE(give_to_stranger(file));
       },
       kTfLiteName},
      {"through a link of ours in a folder anyone can write, to a sound file",
       [&](const fs::path& file) {
         link_to_sound(file);
         chmod(file.parent_path(), 01777);
       },
       "."},
      {"through a link of ours, to a sound file in a folder anyone can write",
       [&](const fs::path& file) { chmod(link_to_sound(file).parent_path(), 0777); }, "../sound"},
  };
  for (const auto& entry : cases) {
    const vx_test::ModelDirectory models(vx_test::fake_tflite());
    const fs::path candidate = models / "../../../third_party/tflite_c" / kTfLiteName;
    const fs::path planted = candidate.lexically_normal();
    vx_test::write_text(planted, "");
    entry.change(planted);

    const vx_test::VerboseStderr log;
    EXPECT_EQ(chosen(models), entry.refused_step == nullptr ? candidate : models / kTfLiteName) << entry.name;
    if (entry.refused_step == nullptr) continue;
    const fs::path step = (planted.parent_path() / entry.refused_step / "").lexically_normal().parent_path();
    EXPECT_THAT(log.text(), HasSubstr(fmt::format("tflite: passed over {}: {}: ", candidate.native(), step.native())))
        << entry.name;
  }
}

TEST(TfLiteSearch, OpensNoDeviceThatALinkLeadsTo) {
  // The other end of a terminal sees a hang-up once the terminal has been opened and closed again.
  const vx::FileDescriptor other_end(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(other_end && ::grantpt(other_end.get()) == 0 && ::unlockpt(other_end.get()) == 0);
  const vx_test::ModelDirectory models;
  fs::create_symlink(::ptsname(other_end.get()), models / kTfLiteName);

  EXPECT_FALSE(chosen(models));
  char byte = 0;
  const ssize_t count = ::read(other_end.get(), &byte, 1);
  const int error = errno;
  EXPECT_EQ(count, -1);
  EXPECT_EQ(error, EAGAIN) << "the terminal was opened";
}

TEST(TfLiteSearch, LoadsWhatItCheckedWhileAStrangerFlipsALinkOnTheWay) {
  constexpr int kStartUps = 300;
  constexpr int kStrangerRan = 1;
  constexpr int kSoundLoaded = 2;
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";

  // Above the model directory, third_party/ is a link of the stranger's, which they turn between a sound library of
  // ours and one of theirs. The same sound library is also the candidate in the model directory.
  const vx_test::ModelDirectory models;
  const fs::path theirs = models / "../third_party";
  const fs::path sound_dir = models / "../../sound";
  const fs::path stranger_dir = models / "../../stranger";
  const fs::path sound = sound_dir / "tflite_c" / kTfLiteName;
  fs::create_directories(sound.parent_path());
  fs::copy_file(vx_test::fake_tflite(), sound);  // A file that this process has not loaded.
  fs::create_symlink(sound, models / kTfLiteName);
  fs::create_directories(stranger_dir / "tflite_c");
  fs::copy_file(vx_test::fake_tflite("stranger"), stranger_dir / "tflite_c" / kTfLiteName);
  for (const fs::path& path : {stranger_dir, stranger_dir / "tflite_c", stranger_dir / "tflite_c" / kTfLiteName})
    ASSERT_TRUE(give_to_stranger(path));
  fs::create_directory_symlink(sound_dir, theirs);
  ASSERT_TRUE(give_to_stranger(theirs));

  std::jthread flipper([&](const std::stop_token& stop) {
    const fs::path next = models / "../next";
    for (bool to_theirs = true; !stop.stop_requested(); to_theirs = !to_theirs) {
      ::symlink((to_theirs ? stranger_dir : sound_dir).c_str(), next.c_str());
      ::lchown(next.c_str(), kStranger, -1);
      ::rename(next.c_str(), theirs.c_str());
    }
  });

  int stranger_ran = 0;
  int sound_loaded = 0;
  for (int start_up = 0; start_up < kStartUps; ++start_up) {
    // In a process of its own, so that nothing loaded by an earlier start-up is taken again by its name.
    const int outcome = vx_test::exit_status_in_child([&] {
      const bool loaded = static_cast<bool>(load_tflite_library(models.path()));
      const bool sound_is_loaded = ::dlopen(sound.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
      return (std::getenv(kStrangersMark) != nullptr ? kStrangerRan : 0) |
             (loaded && sound_is_loaded ? kSoundLoaded : 0);
    });
    ASSERT_GE(outcome, 0);
    stranger_ran += (outcome & kStrangerRan) != 0;
    sound_loaded += (outcome & kSoundLoaded) != 0;
  }
  flipper.request_stop();
  flipper.join();

  EXPECT_EQ(stranger_ran, 0) << "of " << kStartUps;
  EXPECT_EQ(sound_loaded, kStartUps);
}

TEST(TfLiteSearch, WithoutProcTakesNoCheckedCandidateAndSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hide /proc";
  const vx_test::ModelDirectory models(vx_test::fake_tflite());
  const fs::path log = models / "log";
  constexpr int kHidden = 1;
  constexpr int kNoneTaken = 2;
  constexpr int kLoadedByName = 4;

  const int outcome = vx_test::exit_status_in_child([&] {
    // In a mount namespace of its own, /proc is covered by an empty folder.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      return 0;
    }
    const vx::FileDescriptor file(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ::dup2(file.get(), STDERR_FILENO);
    ::setenv("VX_SDK_VERBOSE", "1", 1);
    int result = kHidden | (find_tflite_library(models.path()) ? 0 : kNoneTaken);
    // A library that the loader already knows by name is still found by its own search.
    if (::dlopen(vx_test::fake_tflite().c_str(), RTLD_NOW) != nullptr && load_tflite_library(models.path())) {
      result |= kLoadedByName;
    }
    return result;
  });
  if (outcome == 0) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(outcome, kHidden | kNoneTaken | kLoadedByName);
  const std::string lines = vx_test::read_text(log);
  EXPECT_THAT(lines, HasSubstr(fmt::format("tflite: {} passed the checks, but without /proc",
                                           (models / kTfLiteName).native())));
  EXPECT_THAT(lines, HasSubstr("the loader's own search found libtensorflowlite_c.so"));
}

TEST(TfLiteSearch, TakesAnInstalledLibraryButNoneFromTheWorkingDirectory) {
  const vx_test::ModelDirectory models;
  {
    const vx_test::ScopedWorkingDirectory beside_a_library(vx_test::fake_tflite().parent_path());
    if (::dlopen(kTfLiteName, RTLD_LAZY) != nullptr)
      GTEST_SKIP() << "the library is installed, or was loaded by an earlier test";
    const auto library = load_tflite_library(models.path());
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error(), "MLP disabled: tensorflowlite_c shared library not found");
  }

  // Once loaded, a library answers to its bare name as an installed one does.
  void* installed = ::dlopen(vx_test::fake_tflite().c_str(), RTLD_NOW);
  ASSERT_NE(installed, nullptr);
  EXPECT_TRUE(load_tflite_library(models.path()));
  ::dlclose(installed);
}

}  // namespace
}  // namespace velmora_magsensor
