/*
 * Checks the small text helpers: numbers read as `strtod` reads them but independent of the
 * locale, fingers found by loose names, and log lines that depend on the environment.
 */
#include <fmt/core.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <cmath>

#include "base/fingers.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/toml_values.h"
#include "support/process.h"

namespace vx {
namespace {

TEST(Numbers, ReadLikeStrtodInTheCLocale) {
  // 400 zeros and a 1 make 1e-401, which alone would underflow to 0. With the exponent it is
  // 1e399, beyond a double, so digits and exponent must be weighed together.
  const std::string huge_fraction = "0." + std::string(400, '0') + "1e800";
  for (const char* text :
       {"0.05",      " \t-1.5e3x", "+.5",    "7.",     "1e",     "1e+",       "0x1.8p1,",
        "-0X10",     "0x",         "0xg",    "0xinf",  "0x.",    "0x-1",      "inf",
        "-Infinity", "1e999",      "-1e999", "1e-999", "1e-310", "0x1p99999", "",
        "-",         "+-1",        "--1",    ".",      "abc",    "1,5",       huge_fraction.c_str()}) {
    SCOPED_TRACE(text);
    char* end = nullptr;
    // `strtod` sets errno on a range error but does not clear it on success.
    errno = 0;
    const double expected = std::strtod(text, &end);
    const bool out_of_range = errno == ERANGE;

    const auto number = read_number(text);
    // An end still at the start means that nothing was read, as for "abc"; "1e" reads as 1 with
    // length 1.
    ASSERT_EQ(number.has_value(), end != text);
    if (!number) continue;
    EXPECT_EQ(number->value, expected);
    EXPECT_EQ(number->length, end - text);
    EXPECT_EQ(number->out_of_range, out_of_range);
  }
  // NaN equals nothing, itself included, so it cannot join the list above.
  EXPECT_TRUE(std::isnan(read_number("nan").value().value));
}

TEST(Numbers, IgnoreADecimalCommaLocale) {
  const vx_test::DecimalCommaLocale locale;
  // Proves that the locale is in force: `strtod` stops at the point and gives 0. Without this the
  // lines below could pass untested.
  ASSERT_EQ(std::strtod("0.05", nullptr), 0.0);
  EXPECT_EQ(read_number("0.05").value().value, 0.05);
  EXPECT_EQ(fmt::format("{:.2f}", 1234.5), "1234.50");
  EXPECT_EQ(toml_number(toml::parse("x = 1234.5").get("x")), 1234.5);
}

TEST(Fingers, AreFoundByTheirLooseNames) {
  EXPECT_EQ(finger_index_from_name(" Ring\t"), kRing);
  EXPECT_EQ(finger_index_from_name("Pinky"), kLittle);
  EXPECT_EQ(finger_index_from_name("wrist"), std::nullopt);
  EXPECT_EQ(finger_index_from_name("  "), std::nullopt);
}

// Only the library's developer lines carry its name, which is how they stand out among the host's.
TEST(Log, DeveloperLinesFollowTheEnvironmentAndUserMessagesDoNot) {
  // The value is read neither as a number nor as a word: "01" stays silent, while "no" turns the
  // lines on.
  const std::pair<const char*, const char*> cases[] = {{nullptr, "user\n"},
                                                       {"", "user\n"},
                                                       {"01", "user\n"},
                                                       {"1", "vx_sdk: line 7\nuser\n"},
                                                       {"no", "vx_sdk: line 7\nuser\n"}};
  for (const auto& [value, expected] : cases) {
    const vx_test::CapturedStderr log(value);
    verbose_log("line {}\n", 7);
    user_message("user\n");
    EXPECT_EQ(log.text(), expected);
  }
}

}  // namespace
}  // namespace vx
