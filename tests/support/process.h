// Changes to the whole process that last for one scope.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/file_descriptor.h"

namespace vx_test {

/// Sets an environment variable, or with a null value removes it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    set(value);
  }
  ~ScopedEnv() { set(before_ ? before_->c_str() : nullptr); }

 private:
  void set(const char* value) const { value != nullptr ? setenv(name_, value, 1) : unsetenv(name_); }

  const char* name_;
  std::optional<std::string> before_;
};

class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& directory) { std::filesystem::current_path(directory); }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_ = std::filesystem::current_path();
};

/// Collects what any thread writes to standard error. The developer's log is off, unless `verbosity` turns it on.
class CapturedStderr {
 public:
  explicit CapturedStderr(const char* verbosity = nullptr);
  ~CapturedStderr();

  /// All so far.
  std::string text() const;

 private:
  ScopedEnv verbosity_;
  vx::FileDescriptor original_;
  vx::FileDescriptor capture_;
};

struct VerboseStderr : CapturedStderr {
  VerboseStderr() : CapturedStderr("1") {}
};

/// The C and C++ locales of a host in Germany, where one half is "0,5". The build compiles that locale.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale();
  ~DecimalCommaLocale();

 private:
  ScopedEnv search_path_;
};

/// Runs `body` in a process of its own and gives its exit status, or -1 when it did not exit.
int exit_status_in_child(const std::function<int()>& body);

}  // namespace vx_test
