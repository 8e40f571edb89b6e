// Where the built library takes its inference library from, and that it then predicts.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <sys/inotify.h>

#include "support/figures.h"
#include "support/host.h"
#include "support/process.h"
#include "support/real_tflite.h"

namespace vx_test {
namespace {

namespace fs = std::filesystem;

/// Notices when anyone lists a directory below `top`, or opens a file there.
class Tripwire {
 public:
  explicit Tripwire(const fs::path& top) {
    // Listed first, since listing would trip it.
    std::vector<fs::path> entries(fs::recursive_directory_iterator(top), {});
    entries.push_back(top);
    for (const fs::path& entry : entries) EXPECT_GE(inotify_add_watch(events_.get(), entry.c_str(), IN_OPEN), 0);
  }

  bool tripped() const {
    std::array<char, 4096> events;
    return ::read(events_.get(), events.data(), events.size()) > 0;
  }

 private:
  vx::FileDescriptor events_{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
};

TEST(Startup, OpensNothingAroundTheWorkingDirectory) {
  const TempDir downloads;
  for (const fs::path level : {"a/b", "a", "."}) {
    write_text(downloads / level / "mlp/m5.tflite", "bait");
    for (const char* folder : {".", "mlp", "third_party/tflite_c"}) {
      write_text(downloads / level / folder / kTfLiteName, "bait");
    }
  }
  const ScopedWorkingDirectory here(downloads / "a/b");
  const Tripwire tripwire(downloads.path());

  Host host;
  for (const uint32_t hand : {VX_SDK_HAND_AUTO, VX_SDK_HAND_RIGHT}) {
    ASSERT_TRUE(host.open(hand));
    host.next_frame();
  }
  EXPECT_FALSE(tripwire.tripped());

  read_text(kTfLiteName);
  EXPECT_TRUE(tripwire.tripped()) << "it would have noticed";
}

Eigen::Vector3d position_mm(const vx_sdk_coil_block& coil) { return Eigen::Vector3f(coil.position_mm).cast<double>(); }

using Prediction = NeedsRealTfLite;

TEST_F(Prediction, RunsOnTheLibraryThatLiesBesideOurs) {
  const uint32_t disturbed_samples = vx_test::for_figures(4, 1) * vx_sim::kSampleRateHz;
  const CapturedStderr log;
  Host host;
  ASSERT_TRUE(host.open());
  const std::unique_ptr<void, int (*)(void*)> loaded(dlopen(real_tflite().c_str(), RTLD_NOW | RTLD_NOLOAD), dlclose);
  EXPECT_TRUE(loaded);

  host.watch(2.0);  // The IMUs learn their headings from a hand at rest.
  host.perform(vx_sim::flexing_fingers());
  host.watch(1.0);
  host.pty.glove()->wearer().disturb(VX_SDK_INDEX);
  host.watch(0.25);

  std::vector<Eigen::Vector3d> truths_mm;
  double error_squares = 0;
  vx_sdk_coil_frame frame = host.next_coil_frame();
  for (const uint32_t end = frame.device_seq + disturbed_samples; frame.device_seq < end;
       frame = host.next_coil_frame()) {
    uint8_t interference[VX_SDK_CHANNEL_COUNT];
    ASSERT_EQ(vx_sdk_coil_interference(host.glove(), interference), VX_SDK_OK);
    ASSERT_EQ(interference[VX_SDK_INDEX], 1);
    truths_mm.push_back(host.truth(frame.device_seq).coils_mm[VX_SDK_INDEX].position);
    error_squares += (position_mm(frame.coils[VX_SDK_INDEX]) - truths_mm.back()).squaredNorm();
  }

  // Without prediction the finger stands still, and no place to stand is better than the middle of its path.
  const Eigen::Map<const Eigen::Matrix3Xd> path_mm(truths_mm.front().data(), 3, std::ssize(truths_mm));
  const double best_frozen_squares = (path_mm.colwise() - path_mm.rowwise().mean()).squaredNorm();
  if (checks_figures()) {
    EXPECT_LT(std::sqrt(error_squares / best_frozen_squares), 0.6);
  }
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace vx_test
