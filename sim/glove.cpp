#include "sim/glove.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace vx_sim {
namespace {

constexpr size_t kMaxUnreadBursts = 4 * kSampleRateHz;
constexpr size_t kInfoRequestSize = 24;
constexpr uint32_t kMaxReadLength = 1024;

bool begins_frame(uint8_t byte) { return byte == vx::kGloveSync[0] || byte == vx::kRequestSync[0]; }

}  // namespace

Glove::Glove(WearerSetup setup)
    : wearer_(std::move(setup)), memory_(default_memory(wearer_.hand().side, wearer_.params())) {}

void Glove::write(vx::ByteView bytes) {
  if (!plugged_) return;
  vx::append(input_, bytes);
  while (!input_.empty()) {
    const size_t taken = begins_frame(input_.front()) ? take_frame(input_) : take_text(vx::text_of(input_));
    if (taken == 0 || !plugged_) break;
    input_.erase(input_.begin(), input_.begin() + taken);
  }
}

void Glove::tick() {
  if (mode_ != Mode::kStreaming) return;
  Sample sample = wearer_.step();
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    if (memory_.receivers[channel].serial == Serial{}) sample.receivers[channel] = {};
  }
  if (output_.size() >= kMaxUnreadBursts) return;
  send({format_.command, sample_payload(sample, format_)}, next_fault(format_.command, false), sample.sequence);
}

size_t Glove::read(std::span<uint8_t> buffer) {
  if (output_.empty()) return 0;
  vx::Bytes& bytes = output_.front().bytes;
  const size_t count = std::min(buffer.size(), bytes.size());
  std::copy_n(bytes.begin(), count, buffer.begin());
  bytes.erase(bytes.begin(), bytes.begin() + count);
  if (bytes.empty()) output_.pop_front();
  return count;
}

std::optional<Glove::Burst> Glove::read_burst() {
  if (output_.empty()) return std::nullopt;
  Burst burst = std::move(output_.front());
  output_.pop_front();
  return burst;
}

void Glove::unplug() {
  plugged_ = false;
  mode_ = Mode::kIdle;
  stream_to_host_ = false;
  input_.clear();
  output_.clear();
}

int Glove::request_count(uint16_t command) const {
  const auto found = request_counts_.find(command);
  return found == request_counts_.end() ? 0 : found->second;
}

size_t Glove::take_text(std::string_view input) {
  const size_t end = input.find_first_of(vx::kAtEndOfLine);
  if (end == std::string_view::npos) return 0;
  if (end > 0) obey(input.substr(0, end));
  return end + 1;
}

size_t Glove::take_frame(vx::ByteView input) {
  if (input.size() < sizeof(vx::FrameSync)) return 0;
  const auto sync = vx::load_le<vx::FrameSync>(input, 0);
  if (sync != vx::kGloveSync && sync != vx::kRequestSync) return 1;
  if (input.size() < vx::kFrameHeaderSize) return 0;
  const size_t length = vx::load_le<uint16_t>(input, vx::kFrameLengthOffset);
  const size_t size = length + vx::kFrameOverhead;
  if (input.size() < size) return 0;
  if (mode_ != Mode::kRequests || !vx::frame_crc_matches(input.first(size))) return size;

  const auto command = vx::load_le<uint16_t>(input, vx::kFrameCommandOffset);
  if (auto reply = reply_to(sync, command, input.subspan(vx::kFrameHeaderSize, length))) {
    ++request_counts_[command];
    send(std::move(*reply), next_fault(command, true));
  }
  return size;
}

void Glove::obey(std::string_view line) {
  if (line == vx::trim(vx::kAtPulse)) {
    ++pulse_count_;
    return;
  }
  text_commands_.emplace_back(line);
  if (line == vx::trim(vx::kAtRequestMode)) {
    mode_ = Mode::kRequests;
    stream_to_host_ = false;
    output_.clear();
  } else if (line == vx::trim(vx::kAtStreamToHost)) {
    stream_to_host_ = true;
  } else if (line == vx::trim(vx::kAtStreamMode) && stream_to_host_ && mode_ != Mode::kStreaming) {
    mode_ = Mode::kStreaming;
    stream_start_ = wearer_.sample_count();
  }
}

std::optional<vx::GloveFrame> Glove::reply_to(vx::FrameSync sync, uint16_t command, vx::ByteView payload) const {
  const bool for_transmitter = command == vx::kCommandTxGetInfo || command == vx::kCommandTxReadData;
  if (sync != (for_transmitter ? vx::kGloveSync : vx::kRequestSync)) return std::nullopt;

  if (command == vx::kCommandGloveInfo && std::ranges::equal(payload, vx::Bytes(kInfoRequestSize))) {
    return {{vx::kCommandGloveInfoReply, info_payload(memory_)}};
  }
  if (command == vx::kCommandTxGetInfo && payload.empty()) return {{command, tx_info_payload(memory_)}};
  if (command == vx::kCommandTxReadData && payload.size() == 2 * sizeof(uint32_t)) {
    const auto [offset, length] = vx::load_le<std::array<uint32_t, 2>>(payload, 0);
    if (length <= kMaxReadLength) return {{command, tx_data_payload(memory_, offset, length)}};
  }
  if (const auto channel = requested_channel(command); channel && payload.empty()) {
    return {{command, receiver_payload(memory_.receivers[*channel])}};
  }
  return std::nullopt;
}

std::optional<Fault> Glove::next_fault(uint16_t command, bool is_request) {
  std::optional<Fault> fault;
  for (Misbehaviour& misbehaviour : misbehaviours_) {
    if (misbehaviour.command ? *misbehaviour.command != command : !is_request) continue;
    if (misbehaviour.skip > 0) {
      --misbehaviour.skip;
    } else if (misbehaviour.times > 0 && !fault) {
      --misbehaviour.times;
      fault = misbehaviour.fault;
    }
  }
  return fault;
}

void Glove::send(vx::GloveFrame frame, std::optional<Fault> fault, std::optional<uint32_t> sample) {
  if (fault == Fault::kUnplug) unplug();
  std::vector<vx::Bytes> pieces = transmit(std::move(frame), fault);
  for (vx::Bytes& piece : pieces) output_.push_back({std::move(piece)});
  if (!pieces.empty()) output_.back().completes_sample = sample;
}

}  // namespace vx_sim
