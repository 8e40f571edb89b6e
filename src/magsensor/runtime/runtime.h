// The tracking runtime of one glove: bytes of the sample stream in, six tracked coils out.
//
// Load it once with one of the three loaders, then feed it. It has no lock and prints nothing: one thread at a time
// uses it. A loader starts the runtime afresh, returns whether at least one channel was loaded, and says what it did
// in `info` and what failed in `errors`; bad calibration content never makes it throw.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/fingers.h"
#include "magsensor/field/calibration_files.h"
#include "magsensor/runtime/guard_level.h"
#include "magsensor/runtime/runtime_frame.h"

namespace vx {
class CheckedFolder;
}

namespace velmora_magsensor {

class Runtime {
 public:
  using Lines = std::vector<std::string>;

  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// From the transmitter's file followed by one receiver file per channel, as they were read. An empty path skips its
  /// channel.
  bool initializeDecoupled(const std::vector<CalibrationFile>& files, vx::Hand hand, Lines& info, Lines& errors);
  /// The same, each file read once at its path.
  bool initializeDecoupled(const std::vector<std::filesystem::path>& paths, vx::Hand hand, Lines& info, Lines& errors);

  /// From one file with a section for each channel.
  bool initializeJointBundle(const std::filesystem::path& path, vx::Hand hand, Lines& info, Lines& errors);

  /// From a directory of csv files, one channel's csv file, a transmitter's csv file with its receivers' files beside
  /// it, or a ".param" bundle. Input is ignored from this call until a loader succeeds. Throws
  /// `std::filesystem::filesystem_error` when the file system cannot be examined.
  bool initialize(const std::filesystem::path& path, vx::Hand hand, Lines* info = nullptr, Lines* errors = nullptr);

  /// Where the models are that predict a disturbed finger's position. Call it before loading, or the loader looks for
  /// them around the working directory: the loader then tries them, for the hand that it loads. After a load they are
  /// tried at once. Without usable models tracking goes on without prediction. `folder` is the directory as it was
  /// checked and held, if it was: scaler files are then read through it, not along the path.
  void setMlpModelDirectory(const std::filesystem::path& directory,
                            std::shared_ptr<const vx::CheckedFolder> folder = {});

  /// Which models were loaded, or why none were.
  std::string mlpStatus() const;

  /// Applies to the loaded channels and to those loaded later. A runtime starts out as strict.
  void setGuardLevel(GuardLevel level);

  /// Keeps an attitude for the caller, normalised; tracking does not use it. One that is no rotation is ignored.
  void setChannelReferenceQuat(int channel, const Eigen::Quaterniond& attitude);
  const vx::PerChannel<std::optional<Eigen::Quaterniond>>& channelReferenceQuats() const;

  /// Takes the bytes of one read, cut anywhere, and appends the frames they complete: one for the newest sample, or
  /// one for every sample while a finger is disturbed.
  void processBytes(vx::ByteView bytes, std::vector<RuntimeFrame>& frames);

  /// The newest diagnostic lines, oldest first.
  Lines statusLog() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora_magsensor
