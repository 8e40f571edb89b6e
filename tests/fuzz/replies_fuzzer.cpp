// A glove's replies through the whole start-up conversation. The input is a row of replies, each a 16-bit length and
// that many bytes. With the length's top bit they go on the wire as they are, else as the payload of a sound frame.
#include <cerrno>

#include "fuzz/fuzz.h"
#include "link/param_cache.h"
#include "protocol/commands.h"
#include "protocol/glove_frame.h"

namespace {

class ScriptedGlove final : public vx::SerialPort {
 public:
  explicit ScriptedGlove(vx::ByteView script) : script_(script) {}

  Wait wait(Direction, std::chrono::milliseconds) override { return Wait::kReady; }
  void pause(std::chrono::milliseconds) override {}

  ssize_t read(std::span<uint8_t> buffer) override {
    return std::ranges::copy(vx_test::take(unread_, buffer.size()), buffer.begin()).out - buffer.begin();
  }

  ssize_t write(vx::ByteView request) override {
    const bool is_frame = request[0] == vx::kGloveSync[0] || request[0] == vx::kRequestSync[0];
    if (is_frame && script_.size() >= 2) answer(vx::load_le<uint16_t>(request, vx::kFrameCommandOffset));
    return std::ssize(request);
  }

 private:
  void answer(uint16_t command) {
    constexpr uint16_t kRaw = 0x8000;
    const auto length = vx::load_le<uint16_t>(vx_test::take(script_, 2), 0);
    unread_ = vx_test::take(script_, length % kRaw);
    if (length >= kRaw) return;
    if (command == vx::kCommandGloveInfo) command = vx::kCommandGloveInfoReply;
    unread_ = frame_ = vx::build_glove_frame(vx::kGloveSync, command, unread_);
  }

  vx::ByteView script_;
  vx::Bytes frame_;
  vx::ByteView unread_;
};

}  // namespace

void fuzz(vx::ByteView input) {
  ScriptedGlove glove(input);
  const auto info = vx::query_glove_info(glove);
  if (!info) return;
  const vx_test::TempDir directory;
  const auto cache = directory / vx::format_serial(info->tx_serial) / "calib_param_dec";
  for (const auto& [path, content] :
       vx::download_glove_params(glove, *vx::CheckedFolder::open(directory.path()), *info)) {
    vx_test::require(path.empty() ||
                     (path.parent_path() == cache && path.native().ends_with(vx::kParamExtension) && content));
  }
}
