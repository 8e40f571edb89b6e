/*
 * Judges an entry by the status passed in, owner before mode; the path only serves the message.
 */
#include "base/ownership.h"

#include <fmt/core.h>
#include <unistd.h>

#include "base/log.h"

namespace vx {

std::string foreign_control(const struct stat& entry, const std::filesystem::path& path) {
  const uid_t user = ::geteuid();
  if (entry.st_uid != user && entry.st_uid != kRootUser) {
    return fmt::format("owned by user {}, not by this user ({}) or root: use one of your own", entry.st_uid, user);
  }
  if (writable_by_others(entry)) {
    // The mask drops the file type: 0100664 prints as 0664.
    return fmt::format("writable by others (mode {:04o}): chmod go-w {}", entry.st_mode & 07777, path.native());
  }
  return {};
}

}  // namespace vx
