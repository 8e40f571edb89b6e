// Serves a simulated glove on a pseudo-terminal until it is told to end.
#include <fmt/core.h>
#include <poll.h>
#include <sys/signalfd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/numbers.h"
#include "base/result.h"
#include "base/text.h"
#include "sim/gestures.h"
#include "sim/pty_glove.h"

namespace vx_sim {
namespace {

// The text repeats by hand the range that size_from_text checks and the names that motion_named
// and gesture answer to, so a change there needs one here.
constexpr std::string_view kUsage = R"(usage: vx_sim_glove [--hand left|right] [--size FACTOR] | --help

Prints the path of a serial port and serves a simulated glove there until SIGINT or SIGTERM.

  --hand   which hand wears it (default: right)
  --size   a wearer other than the default calibration's, 0.8 to 1.25 times the mean adult;
           without it the wearer has the library's default hand, which a calibration
           finds nothing to improve on, so that it keeps the default

Each line of standard input says what the wearer does next:
  move (as at the start), rest, open_static, fist_static, repeated_fist, thumb_motion,
  pinch_thumb_index, pinch_thumb_middle, pinch_thumb_ring, pinch_thumb_pinky
)";

// The number has to fill the whole text, so "1.1x" is refused. The range is tested as a negated
// "inside", which turns away a NaN as well; both ends, 0.8 and 1.25, are accepted.
std::optional<double> size_from_text(std::string_view text) {
  const auto number = vx::read_number(text);
  if (!number || number->length != text.size() || !(number->value >= 0.8 && number->value <= 1.25)) return std::nullopt;
  return number->value;
}

/// The wearer that the options describe, or what is wrong with them.
vx::Result<HandGeometry> hand_from_arguments(std::span<char*> arguments) {
  std::optional<vx::Hand> side = vx::Hand::kRight;
  std::optional<double> size;
  // Options are taken in pairs, and a repeated one replaces the earlier value. The name is checked
  // before the value, so a lone unknown option is reported as unknown, not as lacking a value.
  for (; !arguments.empty(); arguments = arguments.subspan(2)) {
    const std::string_view option = arguments[0];
    if (option != "--hand" && option != "--size") return vx::Failure{fmt::format("unknown option \"{}\"", option)};
    if (arguments.size() < 2) return vx::Failure{fmt::format("{} needs a value", option)};
    const std::string_view value = arguments[1];
    // The assignment runs only for its own option. A name that cannot be read leaves `side` empty
    // but returns at once, so the dereference after the loop finds a value.
    if (option == "--hand" && !(side = vx::hand_from_name(value))) {
      return vx::Failure{fmt::format("--hand takes left or right, not \"{}\"", value)};
    }
    if (option == "--size" && !(size = size_from_text(value))) {
      return vx::Failure{fmt::format("--size takes a number from 0.8 to 1.25, not \"{}\"", value)};
    }
  }
  // "--size 1" is not the same as no size: it picks other_hand at the mean size, not the default
  // hand.
  return size ? other_hand(*side, *size) : default_hand(*side);
}

Motion moving() { return turning(flexing_fingers()); }

std::optional<Motion> motion_named(const HandGeometry& hand, std::string_view name) {
  if (name == "move") return moving();
  if (name == "rest") return hold(relaxed());
  return gesture(hand, name);
}

/// Blocks the signals that end the program, for threads started later too, and makes them readable instead.
vx::FileDescriptor catch_end_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A blocked signal stays pending, which is what lets the descriptor report it; unblocked, it
  // would end the process by its default action.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return vx::FileDescriptor(signalfd(-1, &signals, SFD_CLOEXEC));
}

/// Follows the whole lines of `input` and leaves the rest there.
void follow(std::string& input, const HandGeometry& hand, PtyGlove& pty) {
  // One read can bring several lines or part of one: "rest\nmo" performs "rest" and keeps "mo"
  // until its newline arrives.
  for (size_t end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
    const std::string_view name = vx::trim(std::string_view(input).substr(0, end));
    if (const auto motion = motion_named(hand, name)) {
      pty.glove()->wearer().perform(*motion);
    } else if (!name.empty()) {
      fmt::print(stderr, "vx_sim_glove: the wearer does not know \"{}\"\n", name);
    }
    // `name` points into `input`, so the line may be erased only after its last use.
    input.erase(0, end + 1);
  }
}

void run(const HandGeometry& hand) {
  // In the background of a terminal, reading fails instead of stopping the program.
  std::signal(SIGTTIN, SIG_IGN);
  // This comes before the glove is built because a new thread inherits the signal mask of the one
  // that starts it.
  const vx::FileDescriptor end_signals = catch_end_signals();
  PtyGlove pty(Glove({.hand = hand, .motion = moving()}));
  // Standard output to a pipe is buffered in full, so without the flush a program waiting for the
  // path would not get it.
  fmt::print("{}\n", pty.port().string());
  std::fflush(stdout);

  std::array<pollfd, 2> watched = {{{end_signals.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}}};
  auto& [signalled, typed] = watched;
  std::string input;
  while (signalled.revents == 0) {
    // A failed poll, such as an interrupted one, goes back to the loop condition without touching
    // the input.
    if (poll(watched.data(), watched.size(), -1) <= 0 || typed.revents == 0) continue;
    std::array<char, 256> buffer;
    if (const ssize_t count = read(STDIN_FILENO, buffer.data(), buffer.size()); count > 0) {
      input.append(buffer.data(), count);
    } else {
      // At the end of input, or when reading fails, the added newline completes a last line that
      // had none. If nothing was left over, it makes an empty name, which follow ignores.
      input += '\n';
      // poll skips a negative descriptor and clears its revents. With the ended input still
      // watched, the loop would spin; now it sleeps until a signal.
      typed.fd = -1;
    }
    follow(input, hand, pty);
  }
}

}  // namespace
}  // namespace vx_sim

int main(int argc, char** argv) try {
  const std::span arguments = std::span(argv, argc).subspan(1);
  // Help is recognised only as the sole argument; beside others it is reported as an unknown
  // option.
  if (arguments.size() == 1 && std::string_view(arguments[0]) == "--help") {
    fmt::print("{}", vx_sim::kUsage);
    return 0;
  }
  const auto hand = vx_sim::hand_from_arguments(arguments);
  if (!hand) {
    fmt::print(stderr, "vx_sim_glove: {}\n{}", hand.error(), vx_sim::kUsage);
    // Status 2 means wrong arguments, and 1 an exception while serving.
    return 2;
  }
  vx_sim::run(*hand);
  return 0;
} catch (const std::exception& error) {
  fmt::print(stderr, "vx_sim_glove: {}\n", error.what());
  return 1;
}
