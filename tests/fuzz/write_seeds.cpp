// write_seeds DIRECTORY: gives each fuzzer a sound input or two to start from, in a directory of its name.
#include "calib/data/npy.h"
#include "calib/data/recording.h"
#include "ik/hand_profile.h"
#include "ik/model/hand_calibration.h"
#include "sim/memory.h"
#include "sim/param_files.h"
#include "support/files.h"
#include "support/ideal_frame.h"

namespace {

using namespace std::string_literals;
using vx_test::write_text;

vx::Bytes start_up_replies() {
  vx_sim::GloveMemory memory = vx_sim::default_memory(vx::Hand::kRight, {});
  memory.tx_file = "tx";
  std::vector replies = {info_payload(memory), tx_info_payload(memory), tx_data_payload(memory, 0, 2)};
  for (vx_sim::ReceiverMemory& receiver : memory.receivers) {
    receiver.file = receiver.file_name = "rx";
    replies.push_back(receiver_payload(receiver));
  }
  vx::Bytes script;
  for (const vx::Bytes& reply : replies) {
    vx::append_le<uint16_t>(script, reply.size());
    vx::append(script, reply);
  }
  return script;
}

/// Ten seconds of the stream fuzzer's steps, in every sample format, through a disturbance and a lost signal: a fuzzer
/// only learns inputs of many frames from one.
std::string long_stream_script() {
  constexpr int kSteps = 1200;
  std::string script = "\x12";  // A right hand, on channel 1.
  for (int step = 0; step < kSteps; ++step) {
    switch (step % 240) {
      case 60:
        script += "\x0C\x40";  // Disturbed by half.
        break;
      case 180:
      case 220:
        script += "\x14";  // Restored.
        break;
      case 200:
        script += "\x10";  // The signal lost.
        break;
      default:
        script += static_cast<char>(step % 4);  // A sample of a format, as it is.
    }
  }
  return script;
}

vx_calib::CalibRecording short_recording() {
  constexpr auto kGesture = vx_calib::CalibGesture::kOpenStatic;
  vx_sim::Wearer wearer(vx::Hand::kRight);
  auto recording = vx_calib::calib_recording_start(vx::Hand::kRight, kGesture);
  for (int frame = 0; frame < 2; ++frame)
    calib_recording_append(recording, vx_test::next_ideal_frame(wearer), kGesture);
  return recording;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path seeds = argv[1];

  write_text(seeds / "stream/clean", std::string(40, '\0'));
  write_text(seeds / "stream/disturbed", "\x12"s + std::string(20, '\0') + "\x0C\x40" + std::string(20, '\0') + "\x14");
  write_text(seeds / "stream/long", long_stream_script());
  write_text(seeds / "replies/start_up", vx::text_of(start_up_replies()));

  const vx_sim::GloveParams params = vx_sim::default_params();
  const std::string channel = channel_text(params.transmitter, params.receivers[0]);
  write_text(seeds / "param_file/decoupled",
             '\0' + transmitter_text(params.transmitter) + '\0' + receiver_text(params.receivers[0]));
  write_text(seeds / "param_file/bundle", "\3CHANNEL 0\n" + channel + "END_CHANNEL\n");
  write_text(seeds / "param_file/csv", '\4' + channel);

  write_text(seeds / "hand_calibration/default", vx_ik::default_hand_calibration_toml(vx::Hand::kRight));
  write_text(seeds / "profile/small", vx::text_of(*vx_ik::serialize_hand_profile("hand = \"left\"\n")));
  write_text(seeds / "archive/array", vx::text_of(vx_calib::serialise_npy("<f8", {1, 2}, vx::Bytes(16))));
  return write_recording_npz(short_recording(), seeds / "archive/recording") ? 0 : 1;
}
