#include "magsensor/orientation/tflite_search.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
  const struct {
    const char* name;
    std::function<void(const fs::path& file)> change;
    bool chosen;
  } cases[] = {
      {"sound", [](const fs::path&) {}, true},
      {"the stranger's file", [](const fs::path& file) { ASSERT_TRUE(give_to_stranger(file)); }, false},
      {"writable by the group", [&](const fs::path& file) { chmod(file, 0664); }, false},
      {"in the stranger's folder", [](const fs::path& file) { ASSERT_TRUE(give_to_stranger(file.parent_path())); },
       false},
      {"in a folder above that is the stranger's",
       [](const fs::path& file) { ASSERT_TRUE(give_to_stranger(file.parent_path().parent_path())); }, false},
      {"in a folder anyone can write", [&](const fs::path& file) { chmod(file.parent_path(), 0777); }, false},
      {"in a folder anyone can write, with the sticky bit",
       [&](const fs::path& file) { chmod(file.parent_path(), 01777); }, true},
      {"a pipe, which is not waited for",
       [](const fs::path& file) { ASSERT_TRUE(fs::remove(file) && ::mkfifo(file.c_str(), 0644) == 0); }, false},
      {"through the stranger's link, to a sound file",
       [](const fs::path& file) {
         vx_test::write_text(file.parent_path() / "sound.so", "");
         fs::remove(file);
         fs::create_symlink("sound.so", file);
         ASSERT_TRUE(give_to_stranger(file));
       },
       true},
  };
  for (const auto& entry : cases) {
    const vx_test::ModelDirectory models(vx_test::fake_tflite());
    const fs::path candidate = models / "../../../third_party/tflite_c" / kTfLiteName;
    const fs::path planted = candidate.lexically_normal();
    vx_test::write_text(planted, "");
    entry.change(planted);
    EXPECT_EQ(chosen(models), entry.chosen ? candidate : models / kTfLiteName) << entry.name;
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

TEST(TfLiteSearch, LoadsWhatItCheckedWhileAStrangerFlipsAFolderOnTheWay) {
  constexpr int kStartUps = 300;
  constexpr int kStrangerRan = 1;
  constexpr int kSoundLoaded = 2;
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";

  // The model directory lies in a folder of the stranger's, who turns its third_party/ between a sound library of
  // ours and one of theirs.
  const vx_test::ModelDirectory models;
  const fs::path theirs = models / "../third_party";
  const fs::path sound_dir = models / "../../sound";
  const fs::path stranger_dir = models / "../stranger";
  const fs::path sound = sound_dir / "tflite_c" / kTfLiteName;
  fs::create_directories(sound.parent_path());
  fs::copy_file(vx_test::fake_tflite(), sound);  // A file that this process has not loaded.
  fs::create_directories(stranger_dir / "tflite_c");
  fs::copy_file(vx_test::fake_tflite("stranger"), stranger_dir / "tflite_c" / kTfLiteName);
  for (const fs::path& path :
       {models / "..", stranger_dir, stranger_dir / "tflite_c", stranger_dir / "tflite_c" / kTfLiteName})
    ASSERT_TRUE(give_to_stranger(path));
  fs::create_directory_symlink(sound_dir, theirs);

  std::jthread flipper([&](const std::stop_token& stop) {
    const fs::path next = models / "../next";
    for (bool to_theirs = true; !stop.stop_requested(); to_theirs = !to_theirs) {
      ::symlink((to_theirs ? stranger_dir : sound_dir).c_str(), next.c_str());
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
  EXPECT_GT(sound_loaded, 0) << "of " << kStartUps;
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
