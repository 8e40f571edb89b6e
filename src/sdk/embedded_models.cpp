/*
 * Readies the folder first, then writes the hand's models one by one. A failure midway leaves the
 * models already written in place, so only a true result means a full set.
 */
#include "sdk/embedded_models.h"

#include <array>

#include "base/files.h"
#include "base/log.h"
#include "base/ownership.h"
#include "magsensor/orientation/mlp_files.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

/// Texts that are built in and read from memory. A copy on disk would only mislead.
constexpr std::array kStaleFiles = {"fnim_default.json", "hand_seed_left.toml", "hand_seed_right.toml",
                                    "hand_calibration_left.toml", "hand_calibration_right.toml"};

}  // namespace

bool unpack_embedded_models(const fs::path& rt_dir, Hand hand) {
  std::error_code ignored;
  make_directories(rt_dir);
  // An error here is not reported; the check that follows looks at the directory as it then is.
  fs::permissions(rt_dir, fs::perms::owner_all, ignored);
  if (const std::string problem = foreign_directory_control(rt_dir); !problem.empty()) {
    verbose_log("model folder {}: {}\n", rt_dir.native(), problem);
    return false;
  }
  // Comes after the check, so nothing is deleted from a refused directory. A file that is absent
  // or cannot be removed does not stop the start.
  for (const char* name : kStaleFiles) fs::remove(rt_dir / name, ignored);

  for (int finger = 0; finger < kFingerCount; ++finger) {
    const fs::path file = rt_dir / velmora_magsensor::mlp_model_name(hand, finger);
    const ReplaceResult written =
        replace_file(file, bytes_of(velmora_magsensor::builtin_mlp_model(hand, finger)), {.permissions = 0644});
    if (!written) {
      verbose_log("model {}: {}\n", file.native(), failure_text(written));
      return false;
    }
  }
  return true;
}

}  // namespace vx
