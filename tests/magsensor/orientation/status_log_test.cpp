/*
 * Checks which lines a status log keeps, and which it hands on to an attached list. A line's fate
 * depends on its text, its frame number and the line before it, so the order of the calls is the
 * substance of these tests.
 */
#include "magsensor/orientation/status_log.h"

#include <gmock/gmock.h>

namespace velmora_magsensor {
namespace {

TEST(StatusLog, DropsOnlyImmediateRepeatsThatComeTooSoon) {
  StatusLog log;
  // The second "a" is dropped, but the one after "b" is kept. A leading empty line is no repeat
  // either, and a new frame lets "a" through again.
  for (const char* line : {"", "a", "a", "b", "a"}) log.logDiag(line, 0);
  log.logDiag("a", 1);
  // Two lines in these 480 frames mean that at least 240 frames lie between repeats that are kept.
  for (uint32_t frame = 2; frame <= 481; ++frame) log.logDiag("slow", frame, Repeat::kRateLimited);
  EXPECT_THAT(log.lines(), testing::ElementsAre("", "a", "b", "a", "a", "slow", "slow"));
}

TEST(StatusLog, PassesOnWhatItKeepsWhileAListIsAttached) {
  StatusLog log;
  std::vector<std::string> info;
  {
    const StatusLog::InfoSink sink(log, &info);
    for (const char* line : {"a", "a", "b"}) log.logDiag(line, 0);
  }
  log.logDiag("c", 0);
  EXPECT_THAT(info, testing::ElementsAre("a", "b"));
}

TEST(StatusLog, KeepsOnlyTheNewestLines) {
  // The log overflows more than once and stops 7 lines past a multiple of its capacity.
  constexpr uint32_t kWritten = 2 * StatusLog::kCapacity + 7;
  StatusLog log;
  std::vector<std::string> newest;
  for (uint32_t frame = 0; frame < kWritten; ++frame) {
    log.logDiag(std::to_string(frame), frame);
    if (frame >= kWritten - StatusLog::kCapacity) newest.push_back(std::to_string(frame));
  }
  EXPECT_EQ(log.lines(), newest);
}

}  // namespace
}  // namespace velmora_magsensor
