// A model directory for tests, with the real inference library, a fake one or none.
#pragma once

#include <filesystem>
#include <string>

#include "base/fingers.h"
#include "magsensor/orientation/mlp_files.h"
#include "support/files.h"
#include "support/real_tflite.h"

namespace vx_test {

inline std::filesystem::path fake_tflite(const std::string& variant = "complete") {
  return std::filesystem::path(VX_TEST_FAKE_TFLITE_DIR) / variant / kTfLiteName;
}

/// Where the scalers may be, and where the search for the library starts; the models are the library's own. It lies
/// deep enough that the search stays inside the temporary tree, and in the build tree, since no library is taken from a
/// folder that others can write, as the system's temporary directory.
class ModelDirectory {
 public:
  ModelDirectory() { std::filesystem::create_directories(path()); }

  explicit ModelDirectory(const std::filesystem::path& library) : ModelDirectory() { install(library); }

  std::string path() const { return root_ / "app/param/mlp"; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path() / name; }

  void install(const std::filesystem::path& library) const {
    std::filesystem::create_symlink(library, *this / kTfLiteName);
  }

 private:
  TempDir root_{VX_TEST_PRIVATE_TMP_DIR};
};

class WithRealTfLite : public NeedsRealTfLite {
 protected:
  ModelDirectory models{real_tflite()};
};

}  // namespace vx_test
