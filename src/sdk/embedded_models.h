// The inference library reads models from files, so start-up writes the built-in ones to disk.
#pragma once

#include <filesystem>

#include "base/fingers.h"

namespace vx {

/// Makes `rt_dir` a directory for its owner only and puts the hand's five models there. Other handles and processes
/// may be using the files that are replaced. Stops at the first model that cannot be written, and returns false.
[[nodiscard]] bool unpack_embedded_models(const std::filesystem::path& rt_dir, Hand hand);

}  // namespace vx
