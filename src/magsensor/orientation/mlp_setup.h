// When the predictor is set up, and from where: one attempt for each directory that is set and each load of channels.
// A failure is only ever reported as text, and tracking goes on without prediction.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fingers.h"
#include "magsensor/orientation/mlp_predictor.h"

namespace velmora_magsensor {

class MlpSetup {
 public:
  using Lines = std::vector<std::string>;

  /// Makes an attempt with this directory at once, for the hand given. Without a hand, as before the first channels
  /// are loaded, the attempt waits for `initMlp`. With an empty directory, as at first, `find_mlp_model_dir` picks it.
  /// Where `folder` holds the directory as it was checked, its scaler files are read through it; else each attempt
  /// walks the directory afresh.
  void setMlpModelDirectory(std::string directory, std::optional<vx::Hand> hand,
                            std::shared_ptr<const vx::CheckedFolder> folder = {});

  /// Before channels are loaded: forgets all predictions and allows a new attempt. The directory stays.
  void reset_for_loading();

  /// Makes the attempt unless it has been made, and tells its outcome in the lists that are given. True when the
  /// predictor is enabled.
  bool ensureMlp(vx::Hand hand, Lines* notes = nullptr, Lines* warnings = nullptr);

  /// After channels are loaded: `ensureMlp`, with a note whenever there is no prediction.
  void initMlp(vx::Hand hand, Lines* notes = nullptr, Lines* warnings = nullptr);

  MlpPredictor& predictor() { return predictor_; }
  const MlpPredictor& predictor() const { return predictor_; }

  /// The directory of the last successful attempt.
  const std::string& mlp_dir() const { return dir_; }

  /// Why the last attempt failed; empty when it did not.
  const std::string& mlp_error() const { return error_; }

 private:
  vx::Result<> attempt(vx::Hand hand);

  MlpPredictor predictor_;
  bool attempted_ = false;
  std::string dir_configured_;
  std::shared_ptr<const vx::CheckedFolder> folder_configured_;
  std::string dir_;
  std::string error_;
};

}  // namespace velmora_magsensor
