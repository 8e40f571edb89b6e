// A glove as its serial port sees it: bytes in, bytes out, and no clock or thread of its own.
//
// It is strict, so that a host's mistake shows. It starts idle, answers requests only in request mode and only with
// the right sync pair and payload, and streams only after both streaming commands.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/memory.h"
#include "sim/wearer.h"

namespace vx_sim {

class Glove {
 public:
  enum class Mode { kIdle, kRequests, kStreaming };

  /// Bytes that arrive together.
  struct Burst {
    vx::Bytes bytes;
    std::optional<uint32_t> completes_sample = std::nullopt;
  };

  explicit Glove(WearerSetup setup);
  explicit Glove(vx::Hand side) : Glove(WearerSetup{.hand = default_hand(side)}) {}

  Wearer& wearer() { return wearer_; }
  GloveMemory& memory() { return memory_; }

  // The port.

  /// Takes the host's bytes, cut anywhere. Replies can be read at once.
  void write(vx::ByteView bytes);

  /// One sample period passes. Only while streaming does the wearer move and a sample go out. A sample is dropped when
  /// some seconds of them wait unread.
  void tick();

  bool readable() const { return !output_.empty(); }

  /// Takes as much of the oldest burst as fits, and returns the count.
  size_t read(std::span<uint8_t> buffer);

  /// Takes the oldest burst.
  std::optional<Burst> read_burst();

  // What a test can do to it.

  void set_stream_format(vx::SampleFormat format) { format_ = format; }

  /// Where several apply to a frame, the one that was added first does.
  void misbehave(const Misbehaviour& misbehaviour) { misbehaviours_.push_back(misbehaviour); }
  void behave() { misbehaviours_.clear(); }

  /// Loses what was on its way in either direction. It comes back idle; the wearer goes on where it stopped.
  void unplug();
  void plug_in() { plugged_ = true; }

  // What a test can ask it.

  bool plugged() const { return plugged_; }
  Mode mode() const { return mode_; }
  int pulse_count() const { return pulse_count_; }

  /// How many well-formed requests with that command came in request mode.
  int request_count(uint16_t command) const;

  /// The text commands so far without their line ends, pulses and empty lines left out.
  const std::vector<std::string>& text_commands() const { return text_commands_; }

  /// The sequence of the first sample since streaming last began. A handle counts its `device_seq` from the first
  /// sample it sees: read this after creating the handle, and add it to find a frame's truth.
  uint32_t stream_start() const { return stream_start_; }

 private:
  size_t take_text(std::string_view input);
  size_t take_frame(vx::ByteView input);
  void obey(std::string_view line);
  std::optional<vx::GloveFrame> reply_to(vx::FrameSync sync, uint16_t command, vx::ByteView payload) const;
  std::optional<Fault> next_fault(uint16_t command, bool is_request);
  void send(vx::GloveFrame frame, std::optional<Fault> fault, std::optional<uint32_t> sample = std::nullopt);

  Wearer wearer_;
  GloveMemory memory_;
  vx::SampleFormat format_ = vx::kFullSample;
  std::vector<Misbehaviour> misbehaviours_;

  bool plugged_ = true;
  Mode mode_ = Mode::kIdle;
  bool stream_to_host_ = false;
  vx::Bytes input_;
  std::deque<Burst> output_;

  int pulse_count_ = 0;
  std::map<uint16_t, int> request_counts_;
  std::vector<std::string> text_commands_;
  uint32_t stream_start_ = 0;
};

}  // namespace vx_sim
