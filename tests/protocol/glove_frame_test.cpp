/*
 * Checks the frame checksum against a known value and a whole built frame byte by byte, then
 * damages that frame.
 */
#include "protocol/glove_frame.h"

#include <gmock/gmock.h>

#include "protocol/commands.h"

namespace vx {
namespace {

TEST(GloveFrame, TheCrcHasItsCheckValueAndCanBeContinued) {
  EXPECT_EQ(glove_crc(bytes_of("abc")), 0xCBA7F2E7);
  // The empty piece in the middle must leave the running value as it was.
  EXPECT_EQ(glove_crc(bytes_of("bc"), glove_crc({}, glove_crc(bytes_of("a")))), 0xCBA7F2E7);
}

TEST(GloveFrame, HasTheBytesTheGloveExpects) {
  Bytes frame = build_glove_frame(kGloveSync, kCommandTxGetInfo);
  EXPECT_THAT(frame, testing::ElementsAre(0xAA, 0x55, 0xF8, 0x75, 0x00, 0x00, 0x65, 0x35, 0xC0, 0x92));
  EXPECT_TRUE(frame_crc_matches(frame));
  frame[2] ^= 1;
  EXPECT_FALSE(frame_crc_matches(frame));
}

}  // namespace
}  // namespace vx
