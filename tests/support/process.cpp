/*
 * Redirects standard error, switches the locale and forks, undoing the first two in destructors.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <locale>

#include "support/files.h"

namespace vx_test {

CapturedStderr::CapturedStderr(const char* verbosity)
    : verbosity_("VX_SDK_VERBOSE", verbosity), original_(dup(STDERR_FILENO)), capture_(memfd_create("stderr", 0)) {
  fcntl(capture_.get(), F_SETFL, O_APPEND);
  dup2(capture_.get(), STDERR_FILENO);
}

CapturedStderr::~CapturedStderr() { dup2(original_.get(), STDERR_FILENO); }

// Opening the descriptor through /proc starts a separate offset at zero, so reading does not
// disturb the writers.
std::string CapturedStderr::text() const { return read_text("/proc/self/fd/" + std::to_string(capture_.get())); }

DecimalCommaLocale::DecimalCommaLocale() : search_path_("LOCPATH", VX_TEST_LOCALE_DIR) {
  // LOCPATH is already set by the member initializer, and the locale's lookup depends on it.
  std::locale::global(std::locale("de_DE.UTF-8"));
}

DecimalCommaLocale::~DecimalCommaLocale() { std::locale::global(std::locale::classic()); }

int exit_status_in_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
  // otherwise run or be written twice.
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vx_test
