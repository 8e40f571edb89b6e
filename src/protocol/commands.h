// What the host and the glove say to each other.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx {

// Text commands. The glove's answers to them are never read.
inline constexpr std::string_view kAtEndOfLine = "\r\n";
inline constexpr std::string_view kAtRequestMode = "AT+STREAM_MODE=10001\r\n";
inline constexpr std::string_view kAtStreamToHost = "AT+PC_STREAM=YES\r\n";
inline constexpr std::string_view kAtStreamMode = "AT+STREAM_MODE=10000\r\n";
inline constexpr std::string_view kAtPulse = "AT+PR\r";

// Requests. But for the first, a reply carries the command of its request.
inline constexpr uint16_t kCommandGloveInfo = 1;
inline constexpr uint16_t kCommandGloveInfoReply = 255;
inline constexpr uint16_t kCommandTxGetInfo = 0x75F8;
inline constexpr uint16_t kCommandTxReadData = 0x75F9;
inline constexpr uint16_t kCommandRxParams = 0x7616;  ///< Plus the channel.

/// One of the frames that the glove streams, 120 times a second.
struct SampleFormat {
  uint16_t command;
  uint16_t payload_size;
};

inline constexpr SampleFormat kStandardSample = {10000, 204};
inline constexpr SampleFormat kCompactSample = {10001, 120};
inline constexpr SampleFormat kFullSample = {10002, 224};  ///< The only one with the wrist and every IMU.

}  // namespace vx
