// The real inference library, which a machine may lack.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vx_test {

inline constexpr const char* kTfLiteName = "libtensorflowlite_c.so";

/// Where scripts/fetch-tflite puts it: beside the built libvx_sdk.so.
inline std::filesystem::path real_tflite() { return std::filesystem::path(VX_TEST_LIBRARY_DIR) / kTfLiteName; }

/// Its tests are skipped without the library, except under CI.
class NeedsRealTfLite : public testing::Test {
 protected:
  void SetUp() override {
    if (std::filesystem::exists(real_tflite())) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && *ci != '\0') FAIL() << real_tflite() << " is missing";
    GTEST_SKIP() << "scripts/fetch-tflite has not provided " << real_tflite();
  }
};

}  // namespace vx_test
