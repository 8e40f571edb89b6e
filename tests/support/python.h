// NumPy itself, as the other party to the archive format.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/files.h"
#include "support/process.h"

namespace vx_test {

/// Runs the script in `directory`, with `np` imported. It fails by raising, and the traceback goes to the test's log.
inline testing::AssertionResult run_numpy(const TempDir& directory, const std::string& script) {
  write_text(directory / "script.py", "import numpy as np\n" + script);
  const ScopedWorkingDirectory inside(directory.path());
  if (std::system(VX_TEST_PYTHON " script.py") == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the script failed";
}

}  // namespace vx_test
