/*
 * Talks to the simulated glove in its own protocol, first directly and then through a
 * pseudo-terminal. Text commands switch it between answering requests and streaming, so a test has
 * to set the mode before what it asks can have an effect. The last test reads the stream through a
 * port and compares it with a second wearer that is stepped alongside.
 */
#include "sim/glove.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include "base/clock.h"
#include "sim/pty_glove.h"

namespace vx_sim {
namespace {

using vx::Bytes;

constexpr size_t kFullFrameSize = vx::kFullSample.payload_size + vx::kFrameOverhead;

Bytes info_request() { return vx::build_glove_frame(vx::kRequestSync, vx::kCommandGloveInfo, Bytes(24)); }

std::string start_streaming() { return std::string(vx::kAtStreamToHost) + std::string(vx::kAtStreamMode); }

/// Writes one byte at a time, and returns all that can then be read.
Bytes talk(Glove& glove, vx::ByteView request) {
  for (size_t i = 0; i < request.size(); ++i) glove.write(request.subspan(i, 1));
  Bytes reply;
  std::array<uint8_t, 100> buffer;
  while (glove.readable()) vx::append(reply, vx::ByteView(buffer).first(glove.read(buffer)));
  return reply;
}

TEST(Glove, AnswersOnlyWellFormedRequestsInRequestMode) {
  Glove glove(vx::Hand::kLeft);
  EXPECT_TRUE(talk(glove, info_request()).empty());
  glove.write(vx::bytes_of("AT+HAL"));
  glove.write(vx::bytes_of(vx::kAtEndOfLine));
  glove.write(vx::bytes_of(vx::kAtRequestMode));

  Bytes damaged = info_request();
  damaged.back() ^= 1;
  for (const Bytes& request : {damaged, vx::build_glove_frame(vx::kGloveSync, vx::kCommandGloveInfo, Bytes(24)),
                               vx::build_glove_frame(vx::kRequestSync, vx::kCommandGloveInfo),
                               vx::build_glove_frame(vx::kRequestSync, vx::kCommandTxGetInfo),
                               vx::build_glove_frame(vx::kRequestSync, vx::kCommandRxParams + 6)}) {
    EXPECT_TRUE(talk(glove, request).empty());
  }

  const Bytes reply = talk(glove, info_request());
  ASSERT_EQ(reply.size(), 262U);
  EXPECT_TRUE(vx::frame_crc_matches(reply));
  EXPECT_EQ(reply[vx::kFrameHeaderSize + 232], 0);
  EXPECT_EQ(glove.request_count(vx::kCommandGloveInfo), 1);
}

TEST(Glove, StreamsBetweenTheStreamingCommandsAndRequestMode) {
  Glove glove(vx::Hand::kRight);
  const auto streamed_after = [&](std::string_view text) {
    glove.write(vx::bytes_of(text));
    glove.tick();
    return talk(glove, {}).size();
  };
  // One of the two starting commands is not enough.
  EXPECT_EQ(streamed_after(vx::kAtStreamMode), 0U);
  EXPECT_EQ(streamed_after(start_streaming()), kFullFrameSize);
  EXPECT_EQ(streamed_after(start_streaming()), kFullFrameSize);
  // A second start while streaming does not begin a new stream.
  EXPECT_EQ(glove.stream_start(), 0U);
  EXPECT_EQ(streamed_after(vx::kAtPulse), kFullFrameSize);
  EXPECT_EQ(glove.pulse_count(), 1);
  EXPECT_EQ(streamed_after(vx::kAtRequestMode), 0U);
  glove.set_stream_format(vx::kCompactSample);
  EXPECT_EQ(streamed_after(start_streaming()), 130U);
  // Six ticks have gone by, but only three samples were streamed before this start, so ticks
  // outside streaming do not use up sequence numbers.
  EXPECT_EQ(glove.stream_start(), 3U);
}

TEST(Glove, MisbehavesForTheChosenRequestsOnly) {
  Glove glove(vx::Hand::kRight);
  glove.write(vx::bytes_of(vx::kAtRequestMode));
  glove.misbehave({Fault::kSilent, vx::kCommandTxGetInfo});
  // With one request skipped, the second answer is spoiled, and only that one; with three skipped,
  // the fourth request unplugs the glove. The silent fault is set for a command that is not sent,
  // so it must not show.
  glove.misbehave({Fault::kWrongCrc, vx::kCommandGloveInfo, 1, 1});
  glove.misbehave({.fault = Fault::kUnplug, .skip = 3});
  EXPECT_TRUE(vx::frame_crc_matches(talk(glove, info_request())));
  EXPECT_FALSE(vx::frame_crc_matches(talk(glove, info_request())));
  EXPECT_TRUE(vx::frame_crc_matches(talk(glove, info_request())));
  EXPECT_TRUE(talk(glove, info_request()).empty());
  EXPECT_FALSE(glove.plugged());
}

/// Reads until there are `count` bytes, or the port ends or stays silent.
Bytes read_port(int fd, size_t count) {
  Bytes bytes(count);
  size_t filled = 0;
  // Waits up to 10 s for each piece. A port that ends or falls silent gives fewer bytes, which
  // makes the caller's comparison fail.
  for (pollfd port{fd, POLLIN, 0}; filled < count && poll(&port, 1, 10'000) > 0;) {
    const ssize_t got = read(fd, bytes.data() + filled, count - filled);
    if (got <= 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

TEST(PtyGlove, ServesTheSameBytesAcrossBeingUnplugged) {
  PtyGlove pty(vx::Hand::kLeft);
  Wearer twin(vx::Hand::kLeft);
  for (int connection = 0; connection < 2; ++connection) {
    const vx::FileDescriptor port(open(pty.port().c_str(), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(port);
    const uint64_t started_ns = vx::monotonic_clock().now_ns();
    const std::string start = start_streaming();
    ASSERT_GT(write(port.get(), start.data(), start.size()), 0);
    for (int i = 0; i < 5; ++i) {
      const Sample sample = twin.step();
      ASSERT_EQ(read_port(port.get(), kFullFrameSize), sample_frame(sample));
      EXPECT_GE(pty.sent_at_ns(sample.sequence).value_or(0), started_ns);
    }

    pty.unplug();
    EXPECT_FALSE(std::filesystem::is_symlink(pty.port()));
    // Bytes sent before the unplugging may still be waiting, so they are read away until the port
    // fails; then writing must fail as well.
    uint8_t byte = 0;
    while (read(port.get(), &byte, 1) > 0) continue;
    EXPECT_LT(write(port.get(), &byte, 1), 0);
    // The glove may have streamed more than the five frames read. The twin is brought to the same
    // count below, or the first frame of the next connection would not match.
    const uint32_t streamed = pty.glove()->wearer().sample_count();
    // Sequences start at 0, so the one equal to the count has not been sent.
    EXPECT_FALSE(pty.sent_at_ns(streamed));
    while (twin.sample_count() < streamed) twin.step();
    pty.plug_in();
  }
}

}  // namespace
}  // namespace vx_sim
