#include "magsensor/orientation/tflite_search.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "magsensor/orientation/tflite.h"
#include "magsensor/prediction/model_directory.h"
#include "support/process.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;
using vx_test::kTfLiteName;

TEST(TfLiteSearch, PrefersThirdPartyFoldersAndVersionedNames) {
  const vx_test::ModelDirectory models;
  EXPECT_FALSE(find_tflite_library(models.path()));

  // Each one is preferred to all before it.
  for (const char* name : {"libtensorflowlite_c.so", "libtensorflowlite_c.so.2.17.1",
                           "../../../third_party/tflite_c/libtensorflowlite_c.so",
                           "../../third_party/tflite_c/linux_x86/libtensorflowlite_c.so",
                           "../third_party/tflite_c/linux_arm64/libtensorflowlite_c.so",
                           "../third_party/tflite_c/libtensorflowlite_c.so"}) {
    vx_test::write_text((models / name).lexically_normal(), "");
    EXPECT_EQ(find_tflite_library(models.path()), models / name);
  }
  EXPECT_EQ(tflite_library_candidates(models.path()).back(), vx::library_file()->parent_path() / "mlp" / kTfLiteName);
}

TEST(TfLiteSearch, PassesOverWhatAStrangerOwns) {
  constexpr uid_t kStranger = 54321;
  const vx_test::ModelDirectory models(vx_test::fake_tflite());
  const fs::path planted = (models / "../../../third_party/tflite_c" / kTfLiteName).lexically_normal();
  vx_test::write_text(planted, "");
  if (::chown(planted.c_str(), kStranger, -1) != 0) GTEST_SKIP() << "only root can give a file away";
  EXPECT_EQ(find_tflite_library(models.path()), models / kTfLiteName);

  ASSERT_EQ(::lchown((models / kTfLiteName).c_str(), kStranger, -1), 0);
  EXPECT_FALSE(find_tflite_library(models.path()));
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
