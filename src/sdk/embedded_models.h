// The inference library reads models from files, so start-up writes the built-in ones to disk.
#pragma once

#include <filesystem>

#include "base/fingers.h"

namespace vx {

/// Makes `rt_dir` a directory for its owner only and puts the hand's five models there, written so that only their
/// owner may change them: the loader refuses models that others could have changed. Other handles and processes may be
/// using the files that are replaced. Refuses a directory that is not this user's own or root's, and stops at the
/// first model that cannot be written; both return false.
[[nodiscard]] bool unpack_embedded_models(const std::filesystem::path& rt_dir, Hand hand);

}  // namespace vx
