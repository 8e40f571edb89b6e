/*
 * Unpacks one hand's models into a directory that already holds something, and checks what is then
 * there. The first test looks at which files stay, go or appear; the second makes the unpacking
 * fail and then succeed while an old model is held open.
 */
#include "sdk/embedded_models.h"

#include <gmock/gmock.h>

#include <fstream>

#include "base/assets.h"
#include "support/files.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using vx_test::read_text;
using vx_test::write_text;

TEST(EmbeddedModels, LeavesTheHandsModelsInAPrivateDirectory) {
  const vx_test::TempDir root;
  const fs::path rt_dir = root / "param/.rt";
  write_text(rt_dir / "hand_seed_left.toml", "stale");
  write_text(rt_dir / "right_scaler_params.json", "the user's");
  fs::permissions(rt_dir, fs::perms(0755));

  ASSERT_TRUE(unpack_embedded_models(rt_dir, Hand::kRight));
  EXPECT_THAT(vx_test::files_below(rt_dir),
              ElementsAre("m5.tflite", "m6.tflite", "m7.tflite", "m8.tflite", "m9.tflite", "right_scaler_params.json"));
  EXPECT_EQ(read_text(rt_dir / "m7.tflite"), builtin_asset("models/m7.tflite"));
  EXPECT_EQ(fs::status(rt_dir).permissions(), fs::perms::owner_all);
}

TEST(EmbeddedModels, NeverChangesAFileThatSomeoneHasOpen) {
  const vx_test::TempDir rt_dir;
  write_text(rt_dir / "m0.tflite", "older");
  std::ifstream in_use(rt_dir / "m0.tflite");
  {
    const vx_test::FullDisk full(4000);
    EXPECT_FALSE(unpack_embedded_models(rt_dir.path(), Hand::kLeft));
  }
  // The write that ran out of space leaves no partial file behind.
  EXPECT_THAT(vx_test::files_below(rt_dir.path()), ElementsAre("m0.tflite"));

  ASSERT_TRUE(unpack_embedded_models(rt_dir.path(), Hand::kLeft));
  EXPECT_EQ(read_text(rt_dir / "m0.tflite"), builtin_asset("models/m0.tflite"));
  // The first read of this stream still gives the old text, so the new model came as another file
  // under the same name.
  EXPECT_EQ(std::string(std::istreambuf_iterator(in_use), {}), "older");
}

}  // namespace
}  // namespace vx
