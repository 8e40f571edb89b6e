// Whether a file or a folder is the host's own: what anyone else could change is no more trustworthy than they are.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vx {

inline constexpr uid_t kRootUser = 0;

/// Writable by the group or by anyone: the sticky bit only keeps others from removing what is not theirs, and they may
/// still add names.
inline bool writable_by_others(const struct stat& entry) { return (entry.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

/// Empty when the entry belongs to the current user or to root and no one else may write it; otherwise why not, with
/// what would mend it, for the developer's log.
std::string foreign_control(const struct stat& entry, const std::filesystem::path& path);

}  // namespace vx
