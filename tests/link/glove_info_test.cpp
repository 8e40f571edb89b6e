/*
 * Checks query_glove_info() against a simulated glove, from the byte layout of a good reply to the
 * retries after bad ones, and the text form of a serial number.
 */
#include "link/glove_info.h"

#include <gmock/gmock.h>

#include <bit>

#include "support/process.h"
#include "support/simulated_cable.h"

namespace vx {
namespace {

using vx_sim::Fault;

TEST(GloveInfo, PutsEveryByteOfTheReplyInItsPlace) {
  vx_test::SimulatedCable cable;
  const auto info = query_glove_info(*cable.open());
  ASSERT_TRUE(info);

  Bytes expected = vx_sim::info_payload(cable.glove().memory());
  expected.resize(234);
  // Inserting the later gap first keeps both numbers offsets into the reply. The zeros end up at
  // 12 and 176, and 234 bytes become 242.
  for (const int gap_before : {172, 12}) expected.insert(expected.begin() + gap_before, 4, 0);
  expected.resize(244);
  EXPECT_THAT((std::bit_cast<std::array<uint8_t, 244>>(*info)), testing::ElementsAreArray(expected));
}

TEST(GloveInfo, IsAskedForThreeTimes) {
  for (const Fault fault : {Fault::kSilent, Fault::kShort, Fault::kTruncated, Fault::kWrongCrc}) {
    SCOPED_TRACE(static_cast<int>(fault));
    vx_test::SimulatedCable cable;
    // One query makes up to three requests, so five faults use up the first query and two requests
    // of the second.
    cable.glove().misbehave({.fault = fault, .times = 5});
    const vx_test::VerboseStderr log;
    EXPECT_FALSE(query_glove_info(*cable.open()));
    const std::string text = log.text();
    for (const char* retry : {"no reply, retry 1/3\n", "no reply, retry 2/3\n", "no reply, retry 3/3\n"}) {
      EXPECT_THAT(text, testing::HasSubstr(retry));
    }
    EXPECT_THAT(text, testing::EndsWith("\n手套没有响应，请确认已插上并通电。\n"));
    EXPECT_TRUE(query_glove_info(*cable.open())) << "the sixth request is answered";
  }
}

// Each word is padded to eight hex digits: 0x12AB becomes 000012AB.
TEST(GloveInfo, PrintsASerialNumberInFull) {
  EXPECT_EQ(format_serial({0x12AB, 0, 0xFFFFFFFF}), "000012AB00000000FFFFFFFF");
}

}  // namespace
}  // namespace vx
